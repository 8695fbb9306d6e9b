// The fixture reader the local servers share: the sections it reads, where
// the keys come from, and the demo file against the built-in demo.
#include "server/common/ZVServerFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ZvTempDir.h"

namespace {

// The expected results show two rules: [FileServer2], whose Port is 0, is left out, and
// [FileServer3], with no ID line, takes its section number as its id, so two servers remain.
TEST(ServerFixture, FileServerSectionsAreRead) {
  ZvTempDir tmp;
  const std::string path = tmp.Sub("fixture.ini");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // FileServerCount=3 names three sections; the first one has every key, and the other two each
  // miss some.
  fputs(
      "[Server]\nUserCount=1\nRoomCount=1\nFileServerCount=3\n"
      "[User1]\nID=1\nName=a\nPassword=a\n[Room1]\nID=5\nName=R\n"
      "[FileServer1]\nID=11\nAddress=127.0.0.1\nPort=4000\n"
      "[FileServer2]\nAddress=\nPort=0\n"
      "[FileServer3]\nPort=4002\n",
      f);
  fclose(f);
  auto loaded = ZVServerFixture_Load(path);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->file_servers.size(), 2u);  // the one without a port is left out
  EXPECT_EQ(loaded->file_servers[0].id, 11u);
  EXPECT_EQ(loaded->file_servers[0].address, "127.0.0.1");
  EXPECT_EQ(loaded->file_servers[0].port, 4000);
  // Id 3 comes from the section name [FileServer3], and its address stays empty because the
  // section has no Address line.
  EXPECT_EQ(loaded->file_servers[1].id, 3u);
  EXPECT_EQ(loaded->file_servers[1].address, "");
  EXPECT_EQ(loaded->file_servers[1].port, 4002);
  // The built-in demo lists no file servers, so the loaded fixture above is not merely the demo.
  EXPECT_TRUE(ZVServerFixture_Demo().file_servers.empty());
}

// The keys come from [Server], else from [Keys] under the names a client's
// settings give them; MasterPort is a port or the fixture is refused.
TEST(ServerFixture, KeysAndMasterPort) {
  // Each row supplies its own tail for the file and the values expected back when it loads.
  struct Row {
    const char* name;
    const char* head;  // [Server] lines besides the counts, then more sections
    bool loads;
    const char* login_key;
    const char* room_key;
    uint16_t master_port;
  } const rows[] = {
      {"[Server] keys", "LoginKey=serverkey\nRoomKey=serverroomkey15\n", true, "serverkey", "serverroomkey15", 0},
      {"[Keys] keys", "MasterPort=11010\n[Keys]\nLoginKey=clientkey\nRoomPasswordKey=clientroomkey15\n", true,
       "clientkey", "clientroomkey15", 11010},
      {"[Server] keys before [Keys]",
       "LoginKey=serverkey\n[Keys]\nLoginKey=clientkey\nRoomPasswordKey=clientroomkey15\n", true, "serverkey",
       "clientroomkey15", 0},
      {"no keys at all", "", true, "", "", 0},
      {"MasterPort above 65535", "MasterPort=65536\n", false, "", "", 0},
      {"negative MasterPort", "MasterPort=-1\n", false, "", "", 0},
  };
  // Each row writes its own file in a fresh temporary folder, so no row sees another's fixture.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvTempDir tmp;
    const std::string path = tmp.Sub("fixture.ini");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // [Server] comes last, so the row's head first continues that section and may then open others
    // such as [Keys]; the users and rooms come before the counts that name them.
    fprintf(f, "[User1]\nID=1\nName=a\nPassword=a\n[Room1]\nID=5\nName=R\n[Server]\nUserCount=1\nRoomCount=1\n%s",
            r.head);
    fclose(f);
    const auto loaded = ZVServerFixture_Load(path);
    // Rows with MasterPort out of range refuse the whole fixture, so nothing is left to compare.
    ASSERT_EQ(loaded.has_value(), r.loads);
    if (!loaded) continue;
    // Each key is picked on its own: in the third row LoginKey comes from [Server], while RoomKey
    // falls back to RoomPasswordKey in [Keys]; with no keys at all both stay empty and master_port
    // stays 0.
    EXPECT_EQ(loaded->login_key, r.login_key);
    EXPECT_EQ(loaded->room_key, r.room_key);
    EXPECT_EQ(loaded->master_port, r.master_port);
  }
}

// The demo file on disk and ZVServerFixture_Demo must agree field by field, and users and rooms in
// the same order.
TEST(ServerFixture, DemoFileMatchesTheBuiltInDemo) {
  auto loaded = ZVServerFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/demo.ini");
  ASSERT_TRUE(loaded.has_value());
  const ZVServerFixture demo = ZVServerFixture_Demo();
  EXPECT_EQ(loaded->login_key, demo.login_key);
  EXPECT_EQ(loaded->room_key, demo.room_key);
  EXPECT_EQ(loaded->link_interval_ms, demo.link_interval_ms);
  EXPECT_EQ(loaded->dbcall_address, demo.dbcall_address);
  // The sizes are asserted before the loops so that indexing loaded by the demo's counts stays in
  // range.
  ASSERT_EQ(loaded->users.size(), demo.users.size());
  for (size_t i = 0; i < demo.users.size(); ++i) {
    EXPECT_EQ(loaded->users[i].id, demo.users[i].id);
    EXPECT_EQ(loaded->users[i].name, demo.users[i].name);
    EXPECT_EQ(loaded->users[i].nick, demo.users[i].nick);
    EXPECT_EQ(loaded->users[i].password, demo.users[i].password);
    EXPECT_EQ(loaded->users[i].type, demo.users[i].type);
  }
  ASSERT_EQ(loaded->rooms.size(), demo.rooms.size());
  for (size_t i = 0; i < demo.rooms.size(); ++i) {
    EXPECT_EQ(loaded->rooms[i].id, demo.rooms[i].id);
    EXPECT_EQ(loaded->rooms[i].name, demo.rooms[i].name);
    EXPECT_EQ(loaded->rooms[i].password, demo.rooms[i].password);
  }
  // A path that does not exist yields no value rather than an empty fixture.
  EXPECT_FALSE(ZVServerFixture_Load("/nonexistent/fixture.ini").has_value());
}

}  // namespace
