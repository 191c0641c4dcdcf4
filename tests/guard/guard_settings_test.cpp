/*
 * Checks two things: how settings text turns into clients and limits, and how verdicts and torrent
 * records survive in the state file. ParseSettings gets whole texts from memory and is judged by
 * the settings it fills or by the exact error it returns. The state test writes through one
 * handle, lets it go out of scope and reads back through a second, so the values found must have
 * come from the file. Error wording is compared in full, so rewording a message means changing it
 * here too.
 */
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tools/ostrel-guard/guard_settings.h"
#include "tools/ostrel-guard/guard_state.h"

namespace guard {
namespace {

const char kSite[] = "site=ospid=1;video_ip=127.0.0.1;video_port=7001;apitype=1\n";

TEST(GuardSettings, ClientsAndRefusals) {
    GuardSettings s;
    std::string error;
    ASSERT_TRUE(ParseSettings(std::string(kSite) +
                                  "# two clients\n"
                                  "client.tr.type=transmission\nclient.tr.url=http://127.0.0.1:9091/transmission/rpc\n"
                                  "client.qb.type=qbittorrent\nclient.qb.url=http://127.0.0.1:8080\n"
                                  "client.qb.user=admin\nclient.qb.password=s3cret\njobs=3\npoll_ms=50\n",
                              &s, &error))
        << error;
    ASSERT_EQ(s.clients.size(), 2u);
    EXPECT_EQ(s.clients[0].name, "tr");
    EXPECT_EQ(s.clients[1].password, "s3cret");
    // Only qb has a password; one client with a password is enough to set this.
    EXPECT_TRUE(s.has_password);
    EXPECT_EQ(s.jobs, 3);
    EXPECT_EQ(s.poll_ms, 50);
    // Neither client names a tag, so the default is filled in.
    EXPECT_EQ(s.clients[1].tag, kDefaultTag);

    const std::string client = "client.a.type=qbittorrent\nclient.a.url=http://127.0.0.1:8080\n";
    struct Case {
        std::string text, error;
    } cases[] = {
        {client, "no site configuration (site or site_file)"},
        {kSite, "no client (client.NAME.type and client.NAME.url)"},
        {std::string(kSite) + "client.a.type=deluge\n", "line 2: client.a.type must be transmission or qbittorrent"},
        {std::string(kSite) + "client.a.type=qbittorrent\n", "client a needs client.a.type and client.a.url"},
        // A password in the URL would be printed with every line about the client.
        {std::string(kSite) + "client.a.url=http://admin:pw@127.0.0.1:8080\n",
         "line 2: client.a.url must be an http:// or https:// URL without a user or password (they have keys of "
         "their own)"},
        {std::string(kSite) + client + "client.a.password=x\nclient.a.password=y\n",
         "line 5: client.a.password is set twice"},
        {std::string(kSite) + client + "client.a.colour=red\n", "line 4: unknown key client.a.colour"},
        {std::string(kSite) + client + "jobs=0\n", "line 4: jobs takes a whole number from 1 to 64"},
        {std::string(kSite) + client + "pasword=x\n", "line 4: unknown key pasword"},
    };
    for (const Case& c : cases) {
        GuardSettings t;
        std::string e;
        EXPECT_FALSE(ParseSettings(c.text, &t, &e)) << c.text;
        EXPECT_EQ(e, c.error) << c.text;
        // The message about a refused URL must not echo the password that made it refused.
        EXPECT_EQ(e.find("pw@"), std::string::npos);
    }
}

TEST(GuardState, VerdictsAreKeyedByHashAndFileIdentity) {
    const std::string dir = support::MakeTempDir(testing::TempDir() + "/guard_state");
    std::string error;
    {
        auto s = State::Open(dir + "/state.db", false, &error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->PutVerdict("aa", FileKey{"f.mp4", 10, 5}, Verdict::kMatched, "1001/1"));
        TorrentRecord r;
        r.client = "qb";
        r.hash = "aa";
        r.state = TorrentState::kMatched;
        r.held = true;
        r.prior_enabled = true;
        r.prior_limit = 77;
        ASSERT_TRUE(s->PutTorrent(r));
    }
    // The first handle is gone by now, so nothing can be answered from its memory.
    auto s = State::Open(dir + "/state.db", true, &error);
    ASSERT_TRUE(s) << error;
    Verdict v;
    std::string content;
    ASSERT_TRUE(s->GetVerdict("aa", FileKey{"f.mp4", 10, 5}, &v, &content));
    EXPECT_EQ(v, Verdict::kMatched);
    EXPECT_EQ(content, "1001/1");
    // Another torrent, size or modification time is another file: screened again.
    EXPECT_FALSE(s->GetVerdict("bb", FileKey{"f.mp4", 10, 5}, &v, &content));
    EXPECT_FALSE(s->GetVerdict("aa", FileKey{"f.mp4", 11, 5}, &v, &content));
    EXPECT_FALSE(s->GetVerdict("aa", FileKey{"f.mp4", 10, 6}, &v, &content));
    TorrentRecord r;
    ASSERT_TRUE(s->GetTorrent("qb", "aa", &r));
    EXPECT_EQ(r.state, TorrentState::kMatched);
    EXPECT_EQ(r.prior_limit, 77);
    // Opened this way, a missing file is an error and is not created.
    EXPECT_FALSE(State::Open(dir + "/missing.db", true, &error));
    EXPECT_EQ(error, "no state file " + dir + "/missing.db (has ostrel-guard run yet?)");
}

}  // namespace
}  // namespace guard
