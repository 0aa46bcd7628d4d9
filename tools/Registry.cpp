// The command's tables: verbs, formats, commands and global options, each
// filled at start-up by the files that define them; and the words of result
// codes.
#include "Cli.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace cli {

namespace {
// Each table is a static inside a function, built on the first call, so a file registering from
// its own static initialisers finds a constructed table whatever order the files start in.
std::map<std::string, Verb> &VerbTable() {
    static std::map<std::string, Verb> t;
    return t;
}
// A vector keeps the order of registration, which decides ties in FormatByExtension. Adding a
// format may move the others, so pointers into it last only until the next RegisterFormat.
std::vector<Format> &FormatTable() {
    static std::vector<Format> t;
    return t;
}
std::map<std::string, Command> &CommandTable() {
    static std::map<std::string, Command> t;
    return t;
}
std::map<std::string, GlobalOption> &GlobalTable() {
    static std::map<std::string, GlobalOption> t = {
        {"-o", {true, "write the resulting image to FILE (by extension; '-' for standard output)"}},
        {"--seed", {true, "fix the seed of the random numbers (noise, random rays) for repeatable results"}},
        {"--json", {false, "print results as JSON where a verb supports it"}},
        {"--threads", {true, "threads for each operation on a large picture (default and 0: every core; 1: one thread)"}},
    };
    return t;
}
}  // namespace

// Derives the fields the parser reads from v.args. The each-plane flag has to be appended first,
// or the synopsis and the option list would lack it. A second verb of the same name replaces the
// first.
void RegisterVerb(Verb v) {
    v.perPlane = PerPlaneOf(v.name);
    v.streams = StreamingOf(v.name);
    if (v.perPlane == Verb::PerPlane::eachPlane)
        v.args.push_back(arg::Flag(kEachChannel, "runs on each of the blue, green and red planes of a 24-bit picture"));
    v.synopsis = Synopsis(v.args);
    const std::vector<int> counts = ArgumentCounts(v);
    // Relies on the counts being non-empty and ascending. With counts 1 and 3 the range is 1..3;
    // ParsePipeline still refuses 2, since it also looks in the list itself.
    v.minArgs = counts.front();
    v.maxArgs = counts.back();
    // The second half of the pair tells ParsePipeline whether to take the next word as the
    // option's value; a flag takes none.
    for (const Arg &a : v.args)
        if (!a.option.empty()) v.options.push_back({a.option, a.kind != Arg::Kind::flag});
    VerbTable()[v.name] = std::move(v);
}
void RegisterFormat(Format f) { FormatTable().push_back(std::move(f)); }
void RegisterCommand(Command c) { CommandTable()[c.name] = std::move(c); }
// TakeGlobal runs check before it acts on the option, with an empty string when no value is taken;
// an empty check is skipped.
void RegisterGlobalOption(const std::string &name, bool takesValue, const std::string &help,
                          std::function<void(const std::string &)> check) {
    GlobalTable()[name] = GlobalOption{takesValue, help, std::move(check)};
}
// Null for an unknown name. Map entries stay put as others are added, so a Step can hold the
// pointer.
const Verb *FindVerb(const std::string &name) {
    auto it = VerbTable().find(name);
    return it == VerbTable().end() ? nullptr : &it->second;
}
const std::map<std::string, Verb> &Verbs() { return VerbTable(); }
const std::map<std::string, Command> &Commands() { return CommandTable(); }
const std::vector<Format> &Formats() { return FormatTable(); }
const std::map<std::string, GlobalOption> &GlobalOptions() { return GlobalTable(); }
const char *ProgramName() { return "pictra"; }

// The match is exact, case included; the first format registered with the extension wins.
const Format *FormatByExtension(const std::string &ext) {
    for (const Format &f : FormatTable())
        for (const std::string &e : f.extensions)
            if (e == ext) return &f;
    return nullptr;
}

namespace {
// The table's record of a code, from the member or the second one.
const PictraResultCode *Record(const Codes &codes, int code) {
    int n = 0;
    const PictraResultCode *table = PictraResultCodes(&n);
    // The whole table is searched for member before also, so member's record wins when both have
    // the code.
    for (const std::string &member : {codes.member, codes.also})
        for (int i = 0; i < n && !member.empty(); ++i)
            if (member == table[i].member && table[i].code == code) return &table[i];
    return nullptr;
}
}  // namespace

std::string CodeWords(const Codes &codes, int code) {
    // The verb's own words come first and get no hint; hints only extend the table's text.
    auto own = codes.own.find(code);
    if (own != codes.own.end()) return own->second;
    const PictraResultCode *r = Record(codes, code);
    if (!r) return "refused";
    auto hint = codes.hints.find(code);
    return r->text + (hint == codes.hints.end() ? std::string() : hint->second);
}

std::vector<std::pair<int, std::string>> CodeList(const Codes &codes) {
    std::set<int> all;
    int n = 0;
    const PictraResultCode *table = PictraResultCodes(&n);
    for (const std::string &member : {codes.member, codes.also})
        for (int i = 0; i < n && !member.empty(); ++i)
            if (member == table[i].member && table[i].nullPointer != 2) all.insert(table[i].code);
    for (auto &o : codes.own) all.insert(o.first);
    std::vector<int> order(all.begin(), all.end());
    // The set yields ascending codes and the stable sort keeps that order for equal magnitudes:
    // -2, -1, 1, 3 becomes -1, 1, -2, 3.
    std::stable_sort(order.begin(), order.end(), [](int a, int b) { return std::abs(a) < std::abs(b); });
    std::vector<std::pair<int, std::string>> list;
    for (int code : order) {
        std::string words = CodeWords(codes, code);
        const PictraResultCode *r = codes.own.count(code) ? nullptr : Record(codes, code);
        if (r && r->memory) words += " (or memory ran out)";
        list.emplace_back(code, words);
    }
    return list;
}

std::function<std::vector<std::string>(const Context &, const Args &)> ArgumentOutput(size_t i) {
    return [i](const Context &, const Args &a) { return std::vector<std::string>{a.Str(i)}; };
}

std::function<std::vector<std::string>(const Context &, const Args &)> OptionOutput(const std::string &option) {
    return [option](const Context &ctx, const Args &) {
        return ctx.HasOption(option) ? std::vector<std::string>{ctx.Option(option)} : std::vector<std::string>{};
    };
}

// The hint after "the image is not 8-bit with 256 levels".
const char *const kFewerLevels =
    " (an 8-bit image with fewer palette entries, such as a PGM of maxval below 255, is refused too)";

std::string ShellWord(const std::string &w) {
    if (w.find_first_of(" ;&|<>()$`\\\"'*?[]#~") == std::string::npos) return w;
    return "'" + w + "'";
}

}  // namespace cli
