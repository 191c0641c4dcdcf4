#include "cli/options.h"

#include <cstring>

#include "ostrelapi.h"

namespace cli {

std::string VersionLine(const char* program) {
    return std::string(program) + " " + std::to_string(OSTRELAPI_VERSION_MAJOR) + "." +
           std::to_string(OSTRELAPI_VERSION_MINOR) + "." + std::to_string(OSTRELAPI_VERSION_PATCH);
}

std::string OptionName(int val, const option* longs) {
    for (const option* o = longs; o && o->name; ++o) {
        if (o->val == val && !o->flag) return std::string("--") + o->name;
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
