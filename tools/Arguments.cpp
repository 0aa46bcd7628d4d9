// The verbs' arguments: their descriptions and the counts, forms and
// synopsis made from them, strict numbers and lists, text files, and the
// names suggested for a mistyped verb.
#include "Cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace cli {

// Turns a verb's argument descriptions into what is needed to accept or explain a command line.
// The typed getters parse one positional value strictly and refuse it through Bad, whose exception
// names the verb and counts arguments from 1. Forms, Groups and Given expand the descriptions into
// the argument lists a verb can take, and EachChoice walks these for the lookups by count and by
// position. CheckArguments picks the list that fits the number of values and runs the getters over
// it. Matrices go through MatrixReader instead, and Suggestion works alone on the registered
// names.
void Args::Bad(size_t i, const char *what) const {
    std::string v = i < m_values.size() ? m_values[i] : std::string("(missing)");
    throw UsageError(m_verb + ": argument " + std::to_string(i + 1) + " '" + v + "' is not " + what);
}

const std::string &Args::Str(size_t i) const {
    if (i >= m_values.size()) Bad(i, "given");
    return m_values[i];
}

long long Args::Long(size_t i) const {
    const std::string &s = Str(i);
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
    // value.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // An empty string needs its own test: strtoll stops at once on its terminator, so *end alone
    // would let it pass as 0. "12x" stops at the x and is refused.
    if (s.empty() || *end || errno == ERANGE) Bad(i, "an integer");
    return v;
}

int Args::Int(size_t i) const {
    long long v = Long(i);
    // Tested before the cast, so that 2147483648, which Long accepts, is refused rather than
    // narrowed to another number.
    if (v < INT32_MIN || v > INT32_MAX) Bad(i, "an integer in range");
    return static_cast<int>(v);
}

double Args::Double(size_t i) const {
    const std::string &s = Str(i);
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod also reads "inf" and "nan" without an error; isfinite keeps them out.
    if (s.empty() || *end || errno == ERANGE || !std::isfinite(v)) Bad(i, "a number");
    return v;
}

unsigned char Args::Byte(size_t i) const {
    long long v = Long(i);
    if (v < 0 || v > 255) Bad(i, "a value 0..255");
    return static_cast<unsigned char>(v);
}

std::vector<int> Args::IntList(size_t i) const {
    const std::string &s = Str(i);
    std::vector<int> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(item.c_str(), &end, 10);
        // "1,,2" yields an empty item in the middle and is refused here.
        if (item.empty() || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) Bad(i, "a comma list of integers");
        out.push_back(static_cast<int>(v));
    }
    // getline yields no last item after a closing comma, so "1,2," would otherwise pass as two
    // numbers. An empty argument yields no items at all.
    if (out.empty() || (!s.empty() && s.back() == ',')) Bad(i, "a comma list of integers");
    return out;
}

std::vector<int> Args::Ints(size_t i, size_t n) const {
    std::vector<int> v = IntList(i);
    if (v.size() != n) {
        // Held in a named string because Bad takes a plain pointer, which must stay valid during
        // the call.
        std::string what = "a comma list of " + std::to_string(n) + " integers";
        Bad(i, what.c_str());
    }
    return v;
}

std::string ReadTextFile(const std::string &path, const std::string &who, const std::string &what) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw UsageError(who + ": cannot read the " + what + " file '" + path + "': " + std::strerror(errno));
    bool over = false;
    std::vector<unsigned char> bytes = ReadUpTo(f, kMaxTextBytes, over);
    if (over)
        throw UsageError(who + ": the " + what + " file '" + path + "' holds more than " + std::to_string(kMaxTextBytes >> 20) +
                         " MB of text; no " + what + " is that large");
    // A failed read can end the data early just as the end of the file does; without this test a
    // partial text would be parsed as whole.
    if (f.bad()) throw UsageError(who + ": cannot read the " + what + " file '" + path + "'");
    return std::string(bytes.begin(), bytes.end());
}

namespace {
// Builds a matrix cell by cell, with the verb's words for what is wrong.
class MatrixReader {
public:
    MatrixReader(const MatrixRules &rules, std::string file) : m_rules(rules), m_file(std::move(file)) {}

    // Goes through the text once, gathering characters in m_word until a separator ends the cell
    // or the row. Shape rules that need the final row count wait until the end.
    void Read(const std::string &text) {
        bool comment = false;
        for (char c : text) {
            // The newline that closes a comment is not skipped: it falls through to end the row
            // and count the line.
            if (comment && c != '\n') continue;
            comment = false;
            if (c == '#') {
                comment = true;
                // In "1 2#note" the 2 is still a cell; the row itself stays open until the
                // newline.
                EndCell();
            } else if (c == ';' || c == '\n') {
                // The row ends before the line is counted, so a refusal names the line the cell
                // stands on. A ';' starts a new row on the same line.
                EndRow();
                if (c == '\n') ++m_line;
            } else if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
                EndCell();
            } else {
                m_word += c;
            }
        }
        // The last row may have no newline or ';' after it.
        EndRow();
        if (m_matrix.height == 0)
            Refuse(std::string("the ") + m_rules.noun + (m_file.empty() ? "" : " file '" + m_file + "'") + " has no " +
                   m_rules.cells);
        // Only now is the height known. "1,2;3" has two rows, so its second row of length 1 is
        // refused.
        if (m_rules.square)
            for (int length : m_lengths)
                if (length != m_matrix.height)
                    Refuse(std::string("the ") + m_rules.noun + " must be square: " + std::to_string(m_matrix.height) +
                           " rows of " + std::to_string(m_matrix.height) + " " + m_rules.cells + ", but a row has " +
                           std::to_string(length));
    }
    // Complete only after Read has returned; the reference is not const so that the cells can be
    // moved out.
    Matrix &Result() { return m_matrix; }

private:
    [[noreturn]] void Refuse(const std::string &what) const { throw UsageError(std::string(m_rules.verb) + ": " + what); }
    std::string Where() const {
        return m_file.empty() ? std::string("the ") + m_rules.noun : "line " + std::to_string(m_line) + " of '" + m_file + "'";
    }

    void EndCell() {
        // Separators in a run end nothing, so "1, 2" is two cells and not three.
        if (m_word.empty()) return;
        errno = 0;
        char *end = nullptr;
        const long long v = std::strtoll(m_word.c_str(), &end, 10);
        if (*end || errno == ERANGE || v < m_rules.low || v > m_rules.high)
            Refuse("'" + m_word + "' in " + Where() + " is not " + m_rules.cellWords);
        // Tested before the cell is added, so the matrix never grows past kMaxCells.
        if (m_matrix.cells.size() >= kMaxCells)
            Refuse(std::string("the ") + m_rules.noun + " has more than " + std::to_string(kMaxCells) + " " + m_rules.cells +
                   "; at most " + std::to_string(kMaxCells) + " " + m_rules.cells + " are taken");
        m_matrix.cells.push_back(static_cast<int>(v));
        ++m_rowLength;
        m_word.clear();
    }

    void EndRow() {
        EndCell();
        // Blank lines, comment lines and a closing ';' hold no cells and add no row.
        if (m_rowLength == 0) return;
        // width still holds the previous row's length, and a height of 0 marks the first row,
        // which has nothing to match. Square matrices are left to the check at the end of Read.
        if (!m_rules.square && m_matrix.height && m_rowLength != m_matrix.width)
            Refuse(std::string("the ") + m_rules.noun + "'s rows differ in length: " + std::to_string(m_matrix.width) + " " +
                   m_rules.cells + ", then " + std::to_string(m_rowLength) +
                   (m_file.empty() ? std::string() : " in " + Where()));
        m_matrix.width = m_rowLength;
        ++m_matrix.height;
        m_lengths.push_back(m_rowLength);
        m_rowLength = 0;
    }

    // A reference, so the rules must outlive the reader.
    const MatrixRules &m_rules;
    const std::string m_file;  // empty: inline
    Matrix m_matrix;
    std::vector<int> m_lengths;
    std::string m_word;
    int m_rowLength = 0;
    int m_line = 1;
};
}  // namespace

Matrix ReadMatrix(const std::string &arg, const MatrixRules &rules) {
    // An argument made only of digits, signs and separators is the matrix itself; any other
    // character makes it a path. A file named "123" is therefore read as the number. An empty
    // argument counts as inline and is refused for having no cells.
    const bool inline_ = arg.find_first_not_of("0123456789+-,; \t") == std::string::npos;
    if (inline_ && arg.size() > kMaxTextBytes)
        throw UsageError(std::string(rules.verb) + ": the " + rules.noun + " holds more than " +
                         std::to_string(kMaxTextBytes >> 20) + " MB of text");
    MatrixReader reader(rules, inline_ ? std::string() : arg);
    reader.Read(inline_ ? arg : ReadTextFile(arg, rules.verb, rules.noun));
    // Result returns a reference to a member, so without the move the cells would be copied.
    return std::move(reader.Result());
}

namespace arg {
// The bounds appear in KindWords and ArgumentsJson; Check enforces them only where checked is set,
// which is not done here.
Arg Integer(std::string name, long long low, long long high, std::string words) {
    Arg a{std::move(name), Arg::Kind::integer, std::move(words)};
    a.low = low, a.high = high;
    return a;
}
Arg Integer(std::string name, std::string words) { return Arg{std::move(name), Arg::Kind::integer, std::move(words)}; }
Arg Number(std::string name, std::string words) { return Arg{std::move(name), Arg::Kind::number, std::move(words)}; }
// Borrows Integer to set the bounds, then changes the kind. Check tests a number only for being
// finite, so these bounds serve the descriptions.
Arg Number(std::string name, long long low, long long high, std::string words) {
    Arg a = Integer(std::move(name), low, high, std::move(words));
    a.kind = Arg::Kind::number;
    return a;
}
Arg Byte(std::string name, std::string words) {
    Arg a{std::move(name), Arg::Kind::byte, std::move(words)};
    a.low = 0, a.high = 255, a.checked = true;
    return a;
}
Arg Record(std::string name, int count, std::string words) {
    Arg a{std::move(name), Arg::Kind::record, std::move(words)};
    a.count = count;
    return a;
}
Arg Of(Arg::Kind kind, std::string name, std::string words) { return Arg{std::move(name), kind, std::move(words)}; }
// Arguments that share a non-zero group are given or left out together.
Arg Optional(int group, Arg a) {
    a.group = group;
    return a;
}
// A numbered argument belongs to that form alone; form 0 belongs to every form.
Arg InForm(int form, Arg a) {
    a.form = form;
    return a;
}
// A non-empty option takes the argument out of the positional forms, so it does not affect the
// argument counts.
Arg Option(std::string option, Arg a) {
    a.option = std::move(option);
    return a;
}
Arg Flag(std::string option, std::string words) { return Option(std::move(option), Of(Arg::Kind::flag, "", std::move(words))); }
}  // namespace arg

std::string KindWords(const Arg &a) {
    // low above high means that there are no bounds. A byte comes out as "integer 0..255".
    const std::string bounds = a.low <= a.high ? " " + std::to_string(a.low) + ".." + std::to_string(a.high) : "";
    switch (a.kind) {
    case Arg::Kind::integer:
    case Arg::Kind::wide:
    case Arg::Kind::byte: return "integer" + bounds;
    case Arg::Kind::number: return "number" + bounds;
    case Arg::Kind::record:
        return "comma list of " + std::to_string(a.count) + " integers" + (bounds.empty() ? "" : ", each" + bounds);
    case Arg::Kind::matrix: return "rows of integers, inline or a text file";
    case Arg::Kind::image: return "picture file";
    case Arg::Kind::file: return "file";
    case Arg::Kind::output: return "file to write";
    case Arg::Kind::text: return "text";
    case Arg::Kind::flag: return "flag";
    }
    return "";
}

const char *KindName(Arg::Kind kind) {
    // In the order of Arg::Kind.
    static const char *const names[] = {"integer", "wide",   "number", "byte", "record", "matrix",
                                        "image",   "file",   "output", "text", "flag"};
    // Catches a missing or extra name as long as flag stays the last kind; it cannot catch names
    // in the wrong order.
    static_assert(sizeof names / sizeof *names == static_cast<size_t>(Arg::Kind::flag) + 1, "a name for every kind");
    return names[static_cast<int>(kind)];
}

std::string ArgumentsJson(const Verb &v) {
    std::string o = "[";
    for (const Arg &a : v.args) {
        // The opening bracket is one character, so a longer string means an entry came before and
        // a comma is due.
        o += (o.size() > 1 ? ", " : "") + std::string("{\"name\": ") + JsonString(a.name) +
             ", \"kind\": " + JsonString(KindName(a.kind)) + ", \"words\": " + JsonString(a.words) +
             ", \"kindWords\": " + JsonString(KindWords(a));
        if (a.low <= a.high) o += ", \"low\": " + std::to_string(a.low) + ", \"high\": " + std::to_string(a.high);
        if (a.kind == Arg::Kind::record) o += ", \"count\": " + std::to_string(a.count);
        o += ", \"group\": " + std::to_string(a.group) + ", \"form\": " + std::to_string(a.form);
        if (!a.option.empty()) o += ", \"option\": " + JsonString(a.option);
        o += "}";
    }
    return o + "]";
}

void Args::Check(const std::vector<const Arg *> &form) const {
    // Stops at the shorter of the two lists, so a missing value is not reported here.
    for (size_t i = 0; i < form.size() && i < m_values.size(); ++i) {
        const Arg &a = *form[i];
        long long v = 0;
        switch (a.kind) {
        case Arg::Kind::integer: v = Int(i); break;
        case Arg::Kind::wide: v = Long(i); break;
        // The getters are called for their exceptions alone. Kinds that continue skip the range
        // test below, which is reached by integer and wide.
        case Arg::Kind::number: Double(i); continue;
        case Arg::Kind::byte: Byte(i); continue;
        case Arg::Kind::record: Ints(i, static_cast<size_t>(a.count)); continue;
        default: continue;
        }
        if (a.checked && a.low <= a.high && (v < a.low || v > a.high))
            throw UsageError(m_verb + ": " + a.name + " must be " + std::to_string(a.low) + ".." + std::to_string(a.high));
    }
}

namespace {
// The forms of a verb, each its positional arguments in order.
std::vector<std::vector<const Arg *>> Forms(const std::vector<Arg> &args) {
    // A sorted set, so forms come in the order of their numbers, not of their declaration.
    std::set<int> ids;
    for (const Arg &a : args)
        if (a.form) ids.insert(a.form);
    // With no numbered form there is still one form, holding the shared arguments; a verb without
    // arguments thus gets one empty form.
    if (ids.empty()) ids.insert(0);
    std::vector<std::vector<const Arg *>> forms;
    for (int f : ids) {
        std::vector<const Arg *> form;
        for (const Arg &a : args)
            if (a.option.empty() && (a.form == 0 || a.form == f)) form.push_back(&a);
        forms.push_back(std::move(form));
    }
    return forms;
}

// The optional groups of a form, in order of first appearance.
std::vector<int> Groups(const std::vector<const Arg *> &form) {
    // A group's position in this list is its bit in Given's mask, so group numbers may have gaps.
    std::vector<int> groups;
    for (const Arg *a : form)
        if (a->group && std::find(groups.begin(), groups.end(), a->group) == groups.end()) groups.push_back(a->group);
    return groups;
}

// The arguments of a form with the groups of mask given.
std::vector<const Arg *> Given(const std::vector<const Arg *> &form, const std::vector<int> &groups, unsigned mask) {
    std::vector<const Arg *> given;
    for (const Arg *a : form) {
        const size_t g = static_cast<size_t>(std::find(groups.begin(), groups.end(), a->group) - groups.begin());
        // With groups {2, 5}, mask 2 keeps group 5 and drops group 2. Ungrouped arguments are kept
        // before the shift is evaluated.
        if (a->group == 0 || (mask >> g & 1u)) given.push_back(a);
    }
    return given;
}

// Calls f with each form under each subset of its optional groups until f returns true. Two groups
// give masks 0 to 3, from none given to both.
template <class F>
void EachChoice(const Verb &v, F f) {
    for (const std::vector<const Arg *> &form : Forms(v.args)) {
        const std::vector<int> groups = Groups(form);
        for (unsigned mask = 0; mask < (1u << groups.size()); ++mask)
            if (f(Given(form, groups, mask))) return;
    }
}
}  // namespace

std::vector<int> ArgumentCounts(const Verb &v) {
    std::set<int> counts;
    EachChoice(v, [&](const std::vector<const Arg *> &given) {
        counts.insert(static_cast<int>(given.size()));
        return false;
    });
    return std::vector<int>(counts.begin(), counts.end());
}

std::vector<const Arg *> ArgumentsFor(const Verb &v, size_t n) {
    std::vector<const Arg *> found;
    EachChoice(v, [&](const std::vector<const Arg *> &given) {
        if (given.size() != n) return false;
        // The first match wins: the lowest form, then the lowest mask. The result is empty when
        // nothing matches, and also when n is 0 and fits.
        found = given;
        return true;
    });
    return found;
}

std::vector<const Arg *> ArgumentsAt(const Verb &v, size_t i) {
    std::vector<const Arg *> at;
    EachChoice(v, [&](const std::vector<const Arg *> &given) {
        // Compares addresses, so an argument shared by several choices is listed once.
        if (i < given.size() && std::find(at.begin(), at.end(), given[i]) == at.end()) at.push_back(given[i]);
        return false;
    });
    return at;
}

std::string Synopsis(const std::vector<Arg> &args) {
    std::string o;
    for (const std::vector<const Arg *> &form : Forms(args)) {
        std::string words;
        for (size_t i = 0; i < form.size(); ++i) {
            const int g = form[i]->group;
            // Brackets open and close where the group changes between neighbours: a, then b and c
            // in group 1, gives "a [b c]".
            const bool opens = g && (i == 0 || form[i - 1]->group != g);
            const bool closes = g && (i + 1 == form.size() || form[i + 1]->group != g);
            words += (words.empty() ? "" : " ") + std::string(opens ? "[" : "") + form[i]->name + (closes ? "]" : "");
        }
        o += (o.empty() ? "" : " | ") + words;
    }
    for (const Arg &a : args)
        if (!a.option.empty() && a.kind != Arg::Kind::flag) o += (o.empty() ? "[" : " [") + a.option + " " + a.name + "]";
    return o;
}

void CheckArguments(const Verb &v, const std::vector<std::string> &values, const std::map<std::string, std::string> &options) {
    // A number of values that fits no choice gives an empty list, and then no positional value is
    // checked.
    Args(v.name, values).Check(ArgumentsFor(v, values.size()));
    for (const Arg &a : v.args) {
        auto given = options.find(a.option);
        // The option's value is checked as a one-value list under the verb and option together, so
        // a refusal names both.
        if (!a.option.empty() && given != options.end()) Args(v.name + " " + a.option, {given->second}).Check({&a});
    }
}

std::string ArgumentCountWords(const Verb &v) {
    std::vector<int> c = ArgumentCounts(v);
    if (c.size() == 1 && c[0] == 0) return v.name + " takes no arguments";
    std::string o;
    // The counts are sorted and distinct, so a span of size - 1 means no gaps: 1, 2, 3 becomes "1
    // to 3", while 1, 3, 4 becomes "1, 3 or 4".
    bool run = c.size() > 2 && c.back() - c.front() == static_cast<int>(c.size()) - 1;
    if (run) {
        o = std::to_string(c.front()) + " to " + std::to_string(c.back());
    } else {
        for (size_t i = 0; i < c.size(); ++i)
            o += (i == 0 ? "" : i + 1 == c.size() ? " or " : ", ") + std::to_string(c[i]);
    }
    return v.name + " takes " + o + " argument" + (c.size() == 1 && c[0] == 1 ? "" : "s");
}

namespace {
// Edits from a to b: insertions, deletions, changes and swaps of two
// neighbours, each counted once.
size_t Distance(const std::string &a, const std::string &b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b; the first
    // row and column are pure insertions and deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Lets "ab" become "ba" for one edit, where two changes would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}
}  // namespace

std::string Suggestion(const std::string &word) {
    // Bounds the size of the distance table for a very long word.
    if (word.size() > 64) return "";
    std::string best;
    // One more than the edits allowed, as the test below is strict: a third of the length, held to
    // 1..3. Six letters allow 2 edits. On a tie the earlier name stays, and verbs come before
    // commands.
    size_t bestDistance = std::max<size_t>(1, std::min<size_t>(3, word.size() / 3)) + 1;
    auto consider = [&](const std::string &name) {
        const size_t d = Distance(word, name);
        if (d < bestDistance) bestDistance = d, best = name;
    };
    for (auto &v : Verbs()) consider(v.first);
    for (auto &c : Commands()) consider(c.first);
    // Else a name the word begins, all but its ending ("rotate": rotation,
    // "equalize": equalize-histogram).
    size_t bestPrefix = std::max<size_t>(4, word.size() - 1);
    auto prefix = [&](const std::string &name) {
        size_t p = 0;
        while (p < word.size() && p < name.size() && word[p] == name[p]) ++p;
        // "rotate" starts at 5, and "rotation" shares exactly 5 letters, so equality is accepted
        // while nothing has been found. Later names must share more.
        if (p > bestPrefix || (p == bestPrefix && best.empty())) bestPrefix = p, best = name;
    };
    if (best.empty() && word.size() >= 4)
        for (auto &v : Verbs()) prefix(v.first);
    return best.empty() ? "" : "; did you mean '" + best + "'?";
}

}  // namespace cli
