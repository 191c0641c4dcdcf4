#include "cli/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrelapi.h"

namespace cli {

std::string VersionLine(const char* program) {
    return std::string(program) + " " + std::to_string(OSTRELAPI_VERSION_MAJOR) + "." +
           std::to_string(OSTRELAPI_VERSION_MINOR) + "." + std::to_string(OSTRELAPI_VERSION_PATCH);
}

bool AnswerHelpOrVersion(int c, const char* usage, const char* program) {
    if (c == 'h') {
        std::fputs(usage, stdout);
        return true;
    }
    if (c == 'V') {
        std::printf("%s\n", VersionLine(program).c_str());
        return true;
    }
    return false;
}

int Refuse(const char* program, const std::string& problem, int code) {
    std::fprintf(stderr, "%s: %s (see --help)\n", program, problem.c_str());
    return code;
}

bool ParseWhole(const char* text, long long lo, long long hi, long long* out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (!*text || *end || errno || v < lo || v > hi) return false;
    *out = v;
    return true;
}

std::string OptionName(int val, const option* longs) {
    for (const option* o = longs; o && o->name; ++o) {
        if (o->val == val && !o->flag) return std::string("--") + o->name;
    }
    return std::string("-") + char(val);
}

std::string OptionWritten(char** argv, int val, const option* longs) {
    const std::string name = OptionName(val, longs);
    if (name.compare(0, 2, "--") != 0) return name;
    bool has_short = val > 0 && val < 256;
    if (!has_short) return name;
    // The word holding the option is the last one read, or the one before its separate value.
    for (int back = 1; back <= 2 && optind - back >= 1; ++back) {
        const std::string word = argv[optind - back];
        if (word == name || word.compare(0, name.size() + 1, name + "=") == 0) return name;
    }
    return std::string("-") + char(val);
}

std::string OptionProblem(char** argv, int c) {
    // getopt_long has moved past the word that held the problem, unless a short option inside a
    // group failed; optopt names a short option (or the value of a known long one).
    const char* word = optind > 0 ? argv[optind - 1] : "";
    std::string name;
    bool long_form = std::strncmp(word, "--", 2) == 0 && word[2] != '\0';
    if (long_form) {
        name = word;
        size_t eq = name.find('=');
        if (eq != std::string::npos) name.resize(eq);
    } else {
        name = std::string("-") + char(optopt);
    }
    if (c == ':') return name + " needs a value";
    if (long_form && optopt != 0) return name + " takes no value";
    if (!long_form && optopt == 0) return "unknown option " + std::string(word);
    return "unknown option " + name;
}

}  // namespace cli
