// libostrelapi.so exports exactly the 21 functions of the public header; C++ internals and the
// static libraries it contains stay out of the dynamic symbol table.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::set<std::string> kExports = {
    "OstrelAPISetEnv",
    "OstrelAPIInit",
    "OstrelAPINew",
    "OstrelAPIDelete",
    "OstrelAPIConnectArg",
    "OstrelAPIConnectArg2",
    "OstrelAPIConnect",
    "OstrelAPIDisconnect",
    "OstrelAPIRegisterKey",
    "OstrelAPICheckByKey",
    "OstrelAPICheckByHash",
    "OstrelAPICheckByFeature",
    "OstrelAPIDownloadCheck",
    "OstrelAPIUploadCheck",
    "OstrelAPIStopUploadCheck",
    "OstrelAPIGetUnitedHash",
    "OstrelAPISetLastError",
    "OstrelAPIGetLastError",
    "OstrelAPIGetErrorString",
    "NewReport",
    "DeleteReport",
};

struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
};

}  // namespace

TEST(Exports, ExactlyThePublicFunctions) {
    const std::string command = std::string("nm -D --defined-only '") + OSTRELAPI_SO + "'";
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    ASSERT_TRUE(pipe);
    std::set<std::string> found;
    char line[4096];
    while (fgets(line, sizeof(line), pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty()) name = type, type = address;  // an absolute symbol has no address column
        found.insert(name);
        EXPECT_EQ(type, "T") << name << " is exported but is not a function";
    }
    EXPECT_EQ(kExports.size(), 21u);
    EXPECT_EQ(found, kExports);
}
