// --help, a verb's help and the manual page, all made from the same tables.
#include "Cli.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace cli {

// Turns the tables of verbs, commands, global options and formats into help text, search results,
// a roff manual page and candidate words for command-line completion. The printers write to the
// stream they are handed, while Completions walks the words typed so far and returns strings.
// PrintUsage and PrintMan both group verbs through VerbsByFamily and word formats through
// FormatLine, so a new table row shows up in both. The family names listed here set the order of
// the headings, and a verb joins a family by an exact match of this text. The prose around the
// tables is written out separately in PrintUsage and PrintMan, so a changed rule has to be edited
// in each.
const std::vector<std::string> &Families() {
    static const std::vector<std::string> t = {
        "colour and depth",
        "files",
        "frequency domain",
        "geometry",
        "histogram and point operations",
        "image and pixels",
        "neighbourhood filters",
        "segmentation",
        "two images",
    };
    return t;
}

namespace {
// The verbs by family in the table's order, each family's by name; a family
// the table lacks comes last rather than not at all.
std::vector<std::pair<std::string, std::vector<const Verb *>>> VerbsByFamily() {
    // A vector of pairs rather than a map, because a map would sort the families by name and lose
    // the order of Families().
    std::vector<std::pair<std::string, std::vector<const Verb *>>> groups;
    for (const std::string &f : Families()) groups.push_back({f, {}});
    for (auto &v : Verbs()) {
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto &group) { return group.first == v.second.family; });
        // The insertion may move the whole vector, so g is taken again from its result before it
        // is used below. Later verbs of the same unlisted family then find this group.
        if (g == groups.end()) g = groups.insert(groups.end(), {v.second.family, {}});
        // The groups hold pointers into the table behind Verbs(), not copies, so they are good
        // only as long as that table stays in place.
        g->second.push_back(&v.second);
    }
    // Each listed family got a group at the start, so one without a verb has to go here, or it
    // would print as a heading with nothing under it.
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto &group) { return group.second.empty(); }),
                 groups.end());
    return groups;
}

// "PNG (.png; read and write)"
std::string FormatLine(const Format &f) {
    std::string o = f.name + " (";
    // The dot is added here, so the table holds extensions without one: "tif" and "tiff" come out
    // as ".tif, .tiff".
    for (size_t i = 0; i < f.extensions.size(); ++i) o += (i ? ", ." : ".") + f.extensions[i];
    return o + (f.save ? "; read and write)" : "; read)");
}

// "BMP, RAW, PGM" of the format table.
std::string FormatNames() {
    std::string o;
    for (const Format &f : Formats()) o += (o.empty() ? "" : ", ") + f.name;
    return o;
}

}  // namespace

namespace {
// The description of an option's value, null for a flag or one not described.
const Arg *OptionValue(const Verb &v, const std::string &option) {
    // The first argument with this option name wins. The result points into v.args and lives no
    // longer than v.
    for (const Arg &a : v.args)
        if (a.option == option) return &a;
    return nullptr;
}

// "integer 0..40: the catalogue entry"
std::string ArgumentLine(const Arg &a) { return KindWords(a) + (a.words.empty() ? "" : ": " + a.words); }

// The positional arguments once each, in order, whatever forms they are in.
std::vector<const Arg *> Positional(const Verb &v) {
    // An empty option name is what marks an argument as positional. The pointers refer to v.args,
    // so v must outlive the list.
    std::vector<const Arg *> args;
    for (const Arg &a : v.args)
        if (a.option.empty()) args.push_back(&a);
    return args;
}
}  // namespace

// Positional arguments come from v.args, but the options are walked in v.options, so an option
// without a description still gets a line.
void PrintVerbHelp(std::ostream &o, const Verb &v) {
    o << "pictra INPUT " << v.name << (v.synopsis.empty() ? "" : " " + v.synopsis) << "\n";
    o << "  " << v.help << "\n";
    // The names in a column, unless one is far longer than the rest.
    size_t column = 0;
    // A name longer than 16 characters counts as 0, so it cannot widen the column. With names of
    // 5, 8 and 20 characters the column is 8: the first gets 3 spaces, the others none. The size
    // test in the next loop keeps the unsigned subtraction from wrapping for the name of 20.
    for (const Arg *a : Positional(v)) column = std::max(column, a->name.size() <= 16 ? a->name.size() : 0);
    for (const Arg *a : Positional(v))
        o << "  " << a->name << std::string(a->name.size() < column ? column - a->name.size() : 0, ' ') << "  "
          << ArgumentLine(*a) << "\n";
    for (auto &opt : v.options) {
        const Arg *value = OptionValue(v, opt.first);
        const bool flag = value && value->kind == Arg::Kind::flag;
        // Three cases: a flag shows only its words; a described value shows its name, then its
        // kind and words; an option with no description shows a bare VALUE when the options table
        // says that it takes one, and otherwise nothing.
        const std::string said = flag    ? "  " + value->words
                                 : value ? " " + value->name + "  " + ArgumentLine(*value)
                                         : opt.second ? " VALUE" : "";
        o << "  " << opt.first << said << "\n";
    }
    if (v.list) o << "  pictra " << v.name << " --list  prints its catalogue with numbers and names\n";
    const std::vector<std::pair<int, std::string>> codes = CodeList(v.codes);
    // A verb without result codes gets no heading either.
    if (!codes.empty()) {
        o << "  Refusals (exit status 2)" << (v.codes.member.empty() ? "" : ", the result codes of " + v.codes.member) << ":\n";
        for (auto &c : codes) o << "    code " << c.first << ": " << c.second << "\n";
    }
}

namespace {
std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// Gathers all matches before writing anything, so that a false result means the stream was left
// untouched and the caller can still print something else. Matching is by substring and ignores
// case, while the headings repeat the word as it was typed.
bool PrintSearch(std::ostream &o, const std::string &word) {
    const std::string w = Lower(word);
    // An empty word is found in every text, so without this test it would list all the tables.
    if (w.empty()) return false;
    const auto holds = [&](const std::string &text) { return Lower(text).find(w) != std::string::npos; };
    std::vector<std::string> entries;
    const std::vector<CatalogueEntry> &c = FilterCatalogue();
    // The position in the catalogue is itself the TYPE number printed, so the entry at index 18
    // with mode 1 gives "filters 18 1" and its name. Reordering the catalogue would change what is
    // shown.
    for (size_t t = 0; t < c.size(); ++t)
        if (holds(c[t].name)) entries.push_back("filters " + std::to_string(t) + " " + std::to_string(c[t].mode) + "  " + c[t].name);
    std::vector<const Verb *> verbs;
    for (auto &v : Verbs())
        if (holds(v.first) || holds(v.second.help)) verbs.push_back(&v.second);
    std::vector<const Command *> commands;
    for (auto &cmd : Commands())
        if (holds(cmd.first) || holds(cmd.second.help)) commands.push_back(&cmd.second);
    if (entries.empty() && verbs.empty() && commands.empty()) return false;
    if (!entries.empty()) {
        o << "Filter catalogue entries named '" << word << "' (pictra INPUT filters TYPE MODE; pictra filters --list):\n";
        for (const std::string &e : entries) o << "  " << e << "\n";
    }
    if (!verbs.empty()) {
        o << "Verbs whose name or help says '" << word << "' (pictra VERB --help):\n";
        for (const Verb *v : verbs) o << "  " << v->name << (v->synopsis.empty() ? "" : " " + v->synopsis) << "\n";
    }
    if (!commands.empty()) {
        o << "Commands whose name or help says '" << word << "':\n";
        for (const Command *cmd : commands) o << "  " << cmd->name << " " << cmd->synopsis << "\n";
    }
    return true;
}

void PrintUsage(std::ostream &o) {
    o << "usage: pictra INPUT [VERB ARGS...]... [-o OUTPUT]\n"
         "       pictra COMMAND ARGS...\n"
         "       pictra VERB --help | pictra help VERB | pictra help WORD (blur, edge, median ...)\n\n"
         "Reads INPUT (one of the formats below, '-' for standard input), runs the verbs in\n"
         "order on the image, and writes the result to OUTPUT when -o is given (format by\n"
         "extension, else --format, else BMP; '-' for standard output). Verbs are the library's member\n"
         "functions in kebab case, with their arguments in the member's order; records are\n"
         "comma lists (1,0,0,0). A refusal prints the reason and exits with status 2, a usage\n"
         "error with 1; no output is written then.\n\n"
         "--each-channel after an 8-bit operation (filters 18 1 --each-channel) runs it on the\n"
         "blue, green and red planes of a 24-bit picture and joins the planes again.\n\n";
#ifdef PICTRA_HAVE_IO
    // Only builds with PICTRA_HAVE_IO describe profiles and metadata; PrintMan has its own
    // paragraph and examples under the same condition.
    o << "Photos: colours with an embedded profile are converted to sRGB as they load\n"
         "(--keep-profile leaves them and writes the profile); EXIF, XMP and the profile go to\n"
         "the output where its format holds them, with the orientation reset once applied, the\n"
         "pixel dimensions updated and no thumbnail (--strip writes none).\n\n";
#endif
    o << "Commands:\n";
    for (auto &c : Commands()) o << "  " << c.first << (c.second.synopsis.empty() ? "" : " " + c.second.synopsis) << "\n      " << c.second.help << "\n";
    o << "\nGlobal options:\n";
    for (auto &g : GlobalOptions()) o << "  " << g.first << (g.second.takesValue ? " VALUE" : "") << "\n      " << g.second.help << "\n";
    const auto families = VerbsByFamily();
    o << "\nVerbs:\n";
    for (auto &f : families) {
        o << "  " << f.first << ":\n";
        for (const Verb *v : f.second) o << "    " << v->name << (v->synopsis.empty() ? "" : " " + v->synopsis) << "\n";
    }
    o << "\nFormats (input by content, else by extension, RAW by extension; output by extension):\n";
    for (const Format &f : Formats()) o << "  " << FormatLine(f) << "\n";
}

namespace {
// Makes table text printable by roff: a backslash becomes \e and a hyphen \-, so "-o" gives "\-o".
// Working character by character into a new string keeps the added backslashes from being escaped
// again. Text already holding roff requests must not go through here, as they would print
// literally.
std::string Roff(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\e";
        else if (c == '-') o += "\\-";
        else o += c;
    }
    // A line that starts with a period or an apostrophe is taken as a request and would vanish
    // from the page, so ".raw" becomes "\&.raw", where \& prints nothing. Only the first character
    // of the text is checked, so table texts need to be single lines.
    if (!o.empty() && (o[0] == '.' || o[0] == '\'')) o = "\\&" + o;
    return o;
}

}  // namespace

// The manual page, made from the same tables as --help so that it never
// falls behind.
void PrintMan(std::ostream &o) {
    // The fixed text is written as roff already, with its hyphens and fonts escaped by hand; only
    // values from the tables go through Roff.
    o << ".TH PICTRA 1 \"\" \"pictra " << PICTRA_VERSION_STRING << "\" \"User Commands\"\n"
      << ".SH NAME\npictra \\- image processing on " << Roff(FormatNames()) << " files\n"
      << ".SH SYNOPSIS\n.B pictra\n.I INPUT\n[\\fIVERB\\fR \\fIARGS\\fR...]... [\\fB\\-o\\fR \\fIOUTPUT\\fR]\n.br\n"
      << ".B pictra\n.I COMMAND\n.IR ARGS ...\n"
      << ".SH DESCRIPTION\nReads INPUT ('\\-' for standard input), runs the verbs in order on the image, and writes the "
         "result to OUTPUT when \\fB\\-o\\fR is given (format by extension, else \\fB\\-\\-format\\fR, else BMP; '\\-' for standard output). "
         "Verbs are the library's member functions in kebab case with their arguments in the member's order; records are comma "
         "lists such as 1,0,0,0. \\fB\\-\\-each\\-channel\\fR after an 8\\-bit operation runs it on the blue, green "
         "and red planes of a 24\\-bit picture and joins the planes again; after an operation that takes 24\\-bit "
         "pictures, or one of palettes, bit counts or 1\\-bit pictures, it is refused.\n"
      << ".SH FORMATS\nAn input is read as the format its first bytes identify, else by its extension; a .raw name is "
         "read as RAW, whose pixels may start like anything; standard input by its first bytes. \\fBinfo\\fR says when "
         "the extension names another format than the content. "
         "An output is written by its extension; standard output and names without one by \\fB\\-\\-format\\fR, "
         "else BMP.\n";
#ifdef PICTRA_HAVE_IO
    o << ".PP\nColours with an embedded ICC profile (JPEG, PNG, TIFF, WebP, HEIF, AVIF, JPEG XL) are converted to "
         "sRGB as they load, perceptual intent; \\fB\\-\\-keep\\-profile\\fR leaves them as stored and writes the "
         "profile with them. EXIF, XMP and the profile are carried to the output where its format holds them (JPEG, PNG, "
         "TIFF, WebP, HEIF, AVIF, JPEG XL): the orientation tag becomes 1 once the picture was turned, the EXIF pixel "
         "dimensions become the output's, the thumbnail is dropped, and a converted profile is left out. "
         "\\fB\\-\\-strip\\fR writes no EXIF or XMP (camera, date, place).\n.PP\n";
#endif
    // Roff joins neighbouring lines into one paragraph, so each format needs its own .br to start
    // a new line.
    for (const Format &f : Formats()) o << ".br\n" << Roff(FormatLine(f)) << "\n";
    o
      << ".SH OUTPUT FILES\n"
         "A name that cannot be written (a read\\-only file, a folder, a block device, a name in a missing folder, a closed "
         "standard output) is refused before any work is done. A regular file is replaced atomically: the bytes go to a "
         "temporary file in the same folder, which is synced and renamed over the name, keeping the old file's mode and, where "
         "allowed, its owner; a new file gets 0666 less the umask. The name gets a new inode, so other hard links keep the old "
         "content (a note says so). A symbolic link is followed and its target replaced; a dangling link's target is created. "
         "Standard output, FIFOs and character devices are written directly from memory, every write checked. The three "
         "outputs of \\fBsplit\\-rgb\\fR are written all or none, and none may be the input file. Temporary files are "
         "removed on SIGINT, SIGTERM, SIGHUP and SIGQUIT; a closed pipe or full disk on standard output ends with "
         "\\(lqpictra: cannot write standard output\\(rq and status 2.\n"
      << ".SH COMMANDS\n";
    // After .TP the next line is the tag and what follows is its indented body, so the name and
    // synopsis must stay on one line with the help on the next.
    for (auto &c : Commands()) o << ".TP\n.B " << Roff(c.first) << " " << Roff(c.second.synopsis) << "\n" << Roff(c.second.help) << "\n";
    o << ".SH OPTIONS\n";
    for (auto &g : GlobalOptions()) o << ".TP\n.B " << Roff(g.first) << (g.second.takesValue ? " \\fIVALUE\\fR" : "") << "\n" << Roff(g.second.help) << "\n";
    const auto families = VerbsByFamily();
    o << ".SH VERBS\n";
    for (auto &f : families) {
        o << ".SS " << Roff(f.first) << "\n";
        for (const Verb *v : f.second) {
            o << ".TP\n.B " << Roff(v->name) << (v->synopsis.empty() ? "" : " " + Roff(v->synopsis)) << "\n" << Roff(v->help) << "\n";
            for (const Arg *a : Positional(*v)) o << ".br\n\\fI" << Roff(a->name) << "\\fR: " << Roff(ArgumentLine(*a)) << "\n";
            // Goes over the described arguments, not v->options as PrintVerbHelp does. The else
            // belongs to the inner if: flags print their words alone, other options print a value
            // name and its kind, and positional arguments are passed over because the loop above
            // wrote them.
            for (const Arg &a : v->args)
                if (a.kind == Arg::Kind::flag) o << ".br\n\\fB" << Roff(a.option) << "\\fR: " << Roff(a.words) << "\n";
                else if (!a.option.empty())
                    o << ".br\n\\fB" << Roff(a.option) << "\\fR \\fI" << Roff(a.name) << "\\fR: " << Roff(ArgumentLine(a))
                      << "\n";
            // The number goes through Roff as well, so that a minus sign would be escaped like
            // other hyphens.
            for (auto &c : CodeList(v->codes)) o << ".br\ncode " << Roff(std::to_string(c.first)) << ": " << Roff(c.second) << "\n";
        }
    }
    // The examples sit between .nf and .fi, which turn line filling off and on again, so each
    // command keeps its own line. The condition works in the middle of the string because
    // neighbouring literals are joined after preprocessing; .fi has to stay last in both builds.
    o << ".SH INPUT LIMITS\nStandard input and pipes are read no further than the image their header describes (RAW: one of "
         "the seven sizes, or \\fB\\-\\-size\\fR; PNG, JPEG, TIFF and WebP, whose headers tell no length: the largest "
         "file the library reads), and never past the largest image the library holds; a file far larger "
         "than the image of its header is refused. Kernel, element and palette files are read up to 1 MB of text, kernels "
         "and elements up to 262144 cells. \\fBhoover\\fR prints an estimate of its time on standard error first when it "
         "would take over a minute.\n"
      << ".SH EXIT STATUS\n0 when everything was done; 1 for a usage error; 2 when an operation refused (the message names "
         "the check that failed and its result code) or a file could not be read or written. \\fBinfo\\fR reports every "
         "file and exits with 2 when any could not be read. \\fBbatch\\fR exits with 2 without touching a file when its "
         "results clash (a result that is an input, two inputs with one result, a file given twice), with 0 only when "
         "every file succeeded, and with 1 for a usage error.\n"
      << ".SH EXAMPLES\n.nf\npictra sample \\-o card.bmp\npictra card.bmp color\\-to\\-gray 0 change\\-color\\-depth 2 "
         "filters 20 1 \\-o smooth.bmp\npictra info \\-\\-json smooth.bmp\npictra batch \\-\\-jobs 4 \\-\\-out out negative \\-\\- *.bmp\n"
         "pictra batch \\-\\-unique \\-\\-out flat negative \\-\\- a/*.bmp b/*.bmp\n"
         "pictra demo gallery\n"
#ifdef PICTRA_HAVE_IO
         "pictra photo.heic filters 18 1 \\-\\-each\\-channel \\-o photo.jpg\n"
         "pictra \\-\\-strip photo.heic \\-o shared.jpg\n"
#endif
         ".fi\n";
}

namespace {
// A value range short enough to offer each value of.
constexpr long long kOfferedValues = 16;

// The kinds for which Offer gives the single entry "-f" instead of listing values.
bool NamesFile(const Arg &a) {
    return a.kind == Arg::Kind::file || a.kind == Arg::Kind::image || a.kind == Arg::Kind::output ||
           a.kind == Arg::Kind::matrix;
}

// Appends to out without looking for duplicates, which Completions removes at its end. The range
// test compares the difference, so 0..15 offers 16 values and 0..16 offers none.
void Offer(const Arg &a, std::vector<std::string> &out) {
    if (NamesFile(a)) out.push_back("-f");
    if (a.kind == Arg::Kind::integer && a.low <= a.high && a.high - a.low < kOfferedValues)
        for (long long v = a.low; v <= a.high; ++v) out.push_back(std::to_string(v));
}
}  // namespace

// Replays the words before the last one to learn which verb is open, how many arguments it has and
// whether an option awaits its value, then offers what fits the last word. That word may be empty
// or half typed, and the candidates are not filtered by it. For in.bmp, filters, 18 and an empty
// word, the verb is filters and given is 1.
std::vector<std::string> Completions(const std::vector<std::string> &words) {
    std::vector<std::string> out;
    if (words.empty()) return out;
    const std::string &current = words.back();
    const Verb *verb = nullptr;
    size_t given = 0;  // the verb's arguments so far
    const Arg *value = nullptr;  // the option value being typed, when one is
    bool globalValue = false;
    for (size_t i = 1; i + 1 < words.size(); ++i) {  // words[0] is the input
        const std::string &w = words[i];
        // Cleared on each turn, so that after the loop they can speak only of the word just before
        // the current one.
        value = nullptr, globalValue = false;
        // Global options are looked up first, so they are recognised anywhere, even between a
        // verb's arguments, and do not count towards given.
        auto g = GlobalOptions().find(w);
        bool takes = false;
        if (g != GlobalOptions().end()) {
            takes = g->second.takesValue;
            globalValue = takes;
        } else if (const Verb *v = FindVerb(w); v && (!verb || static_cast<int>(given) >= verb->minArgs)) {
            verb = v, given = 0;
        } else if (verb) {
            auto o = std::find_if(verb->options.begin(), verb->options.end(), [&](const auto &opt) { return opt.first == w; });
            if (o != verb->options.end()) {
                takes = o->second;
                value = OptionValue(*verb, w);
            } else {
                ++given;
            }
        }
        if (!takes) continue;
        // Leaving here keeps value or globalValue set. With in.bmp, -o and an empty word, i is 1
        // and the size is 3, so the empty word is the value of -o.
        if (i + 2 == words.size()) break;  // the current word is its value
        // The value has already been typed, so it is skipped; otherwise it could be mistaken for a
        // verb or counted as an argument.
        ++i, value = nullptr, globalValue = false;
    }
    if (value || globalValue) {
        // The index is in range, since value and globalValue are set only inside the loop, which
        // needs at least three words to run.
        const std::string &option = words[words.size() - 2];
        if (value) Offer(*value, out);
        else if (option == "-o") out.push_back("-f");
        else if (option == "--format")
            for (const Format &f : Formats()) out.insert(out.end(), f.extensions.begin(), f.extensions.end());
        return out;
    }
    // Comes after the test for an option's value, so a word that starts with a hyphen in that
    // place is not answered with option names.
    if (!current.empty() && current[0] == '-') {
        for (auto &g : GlobalOptions()) out.push_back(g.first);
        if (verb)
            for (auto &o : verb->options) out.push_back(o.first);
        out.push_back("--help");
        return out;
    }
    // The only word is the input itself, for which no verb or argument fits.
    if (words.size() == 1) return out;
    if (verb)
        for (const Arg *a : ArgumentsAt(*verb, given)) Offer(*a, out);
    // Once the required arguments are there, the next word may be an optional argument or a new
    // verb, so both are offered. Without a verb only verb names are.
    if (!verb || static_cast<int>(given) >= verb->minArgs)
        for (auto &v : Verbs()) out.push_back(v.first);
    // Several arguments can fit the same place and offer the same value, and unique drops only
    // neighbouring equals, so the sort must come first. It sorts as text, which puts "10" before
    // "2".
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace cli
