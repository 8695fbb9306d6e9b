// Contacts and groups on the local web API server: each user's own, changed
// only by their owner, ids never given twice, names and counts bounded.
#include "server/webapi/ZVWebApiContacts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebApiPeer.h"
#include "server/webapi/ZVWebApiMethods.h"
#include "server/webapi/ZVWebApiServer.h"

namespace {

Form Get(const char* user) { return {{"method", "umx.contacts.get"}, {"timestamp", kStamp}, {"userId", user}}; }

// A contact added (id "0") or edited; groups nullptr: none given.
Form Edit(const char* id, const std::string& name, const char* groups, const char* user,
          const std::string& mphone = "13900000000") {
  Form f;
  if (groups != nullptr) f.push_back({"groups", groups});
  f.insert(f.end(), {{"id", id},
                     {"method", "umx.contacts.edit"},
                     {"mphone", mphone},
                     {"name", name},
                     {"timestamp", kStamp},
                     {"userId", user}});
  return f;
}

// A removal as the client sends it (no user id), or with one.
Form Remove(const char* ids, const char* user = nullptr) {
  Form f = {{"ids", ids}, {"method", "umx.contacts.remove"}, {"timestamp", kStamp}};
  if (user != nullptr) f.push_back({"userId", user});
  return f;
}

Form GroupEdit(const char* gid, const std::string& name, const char* user) {
  return {{"gid", gid}, {"method", "umx.contacts.group.edit"}, {"name", name}, {"timestamp", kStamp}, {"userId", user}};
}

Form GroupRemove(const char* gid, const char* user = nullptr) {
  Form f = {{"gid", gid}, {"isRemoveContact", "0"}, {"method", "umx.contacts.group.remove"}, {"timestamp", kStamp}};
  if (user != nullptr) f.push_back({"userId", user});
  return f;
}

class WebApiContacts : public ::testing::Test {
 protected:
  void Start(const ZVWebApiContactLimits& limits = {}) {
    ZVWebApiServerOptions options = DemoOptions();
    options.contact_limits = limits;
    ASSERT_TRUE(server_.Start(options));
  }
  std::string Call(const Form& form) { return Json(Post(server_.Port(0), Signed(form, web_)).body).Text("return"); }
  // A user's list: group names with their contacts' names, in order.
  std::string List(const char* user) {
    const Json got(Post(server_.Port(0), Signed(Get(user), web_)).body);
    std::string text;
    for (size_t g = 0; got.At("contacts/" + std::to_string(g)) != nullptr; ++g) {
      const std::string at = "contacts/" + std::to_string(g);
      text += (g > 0 ? " " : "") + got.Text(at + "/NAME") + "[";
      for (size_t c = 0; got.At(at + "/CONTACT_LIST/" + std::to_string(c)) != nullptr; ++c) {
        text += (c > 0 ? "," : "") + got.Text(at + "/CONTACT_LIST/" + std::to_string(c) + "/NAME");
      }
      text += "]";
    }
    return text;
  }
  // The ids of a user's contacts and groups, in the order listed.
  std::vector<std::string> Ids(const char* user, bool groups) {
    const Json got(Post(server_.Port(0), Signed(Get(user), web_)).body);
    std::vector<std::string> ids;
    for (size_t g = 0; got.At("contacts/" + std::to_string(g)) != nullptr; ++g) {
      const std::string at = "contacts/" + std::to_string(g);
      if (groups) ids.push_back(got.Text(at + "/ID"));
      for (size_t c = 0; !groups && got.At(at + "/CONTACT_LIST/" + std::to_string(c)) != nullptr; ++c) {
        ids.push_back(got.Text(at + "/CONTACT_LIST/" + std::to_string(c) + "/ID"));
      }
    }
    return ids;
  }

  ZVWebApiFixture web_ = DemoWeb();
  ZVWebApiServer server_;
};

constexpr char kAlicesList[] = "Friends[Erin,Frank] Colleagues[Grace] Project[]";

// Alice's contacts (the fixture's) and Bob's are apart: each sees and
// changes only his own; a request naming another user's contact or group is
// answered as for an unknown one, a list or an addition without a user id
// with 404.
TEST_F(WebApiContacts, EachUserHasHisOwnContacts) {
  Start();
  struct Row {
    const char* name;
    Form form;
    const char* code;
    const char* alice;  // her list then
    const char* bob;    // his list then
  } const rows[] = {
      {"bob's list is his own", Get("1002"), "200", kAlicesList, ""},
      {"bob makes a group", GroupEdit("0", "Mates", "1002"), "200", kAlicesList, "Mates[]"},
      {"bob adds a contact to it", Edit("0", "Olly", "4", "1002"), "200", kAlicesList, "Mates[Olly]"},
      {"bob cannot add to alice's group", Edit("0", "Sneak", "1", "1002"), "400", kAlicesList, "Mates[Olly]"},
      {"bob cannot edit alice's contact", Edit("2001", "Mine", "4", "1002"), "400", kAlicesList, "Mates[Olly]"},
      {"nor edit it into his group", Edit("2001", "Erin", "4", "0"), "400", kAlicesList, "Mates[Olly]"},
      {"bob cannot remove alice's contact", Remove("2001", "1002"), "400", kAlicesList, "Mates[Olly]"},
      {"bob cannot rename alice's group", GroupEdit("3", "Taken", "1002"), "400", kAlicesList, "Mates[Olly]"},
      {"bob cannot remove alice's group", GroupRemove("3", "1002"), "400", kAlicesList, "Mates[Olly]"},
      {"alice cannot put bob's contact in her group", Edit("10001", "Olly", "3", "1001"), "400", kAlicesList,
       "Mates[Olly]"},
      {"a list without a user id", Get("0"), "404", kAlicesList, "Mates[Olly]"},
      {"an addition without a user id", Edit("0", "Nobody", "3", "0"), "404", kAlicesList, "Mates[Olly]"},
      {"a group without a user id", GroupEdit("0", "Nobody", "0"), "404", kAlicesList, "Mates[Olly]"},
      {"a list of nobody", Get("9999"), "400", kAlicesList, "Mates[Olly]"},
      // The contact pane sends its edits without a user id: the contact's
      // owner's change.
      {"the pane renames bob's contact", Edit("10001", "Olly B", "4", "0"), "200", kAlicesList, "Mates[Olly B]"},
      {"alice adds to her group", Edit("0", "Ivy", "3", "1001"), "200",
       "Friends[Erin,Frank] Colleagues[Grace] Project[Ivy]", "Mates[Olly B]"},
      {"the pane removes bob's contact", Remove("10001"), "200", "Friends[Erin,Frank] Colleagues[Grace] Project[Ivy]",
       "Mates[]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Call(r.form), r.code);
    EXPECT_EQ(List("1001"), r.alice);
    EXPECT_EQ(List("1002"), r.bob);
  }
}

// A removed contact's or group's id is never given to a newer one, so a
// late request for the removed one cannot change the newer.
TEST_F(WebApiContacts, RemovedIdsAreNeverGivenAgain) {
  Start();
  ASSERT_EQ(Call(Edit("0", "First", "3", "1001")), "200");
  const std::vector<std::string> first = Ids("1001", false);
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(Call(Remove(first.back().c_str())), "200");
  ASSERT_EQ(Call(Edit("0", "Second", "3", "1001")), "200");
  const std::vector<std::string> second = Ids("1001", false);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_NE(second.back(), first.back());
  EXPECT_EQ(Call(Edit(first.back().c_str(), "Late", "3", "0")), "400") << "the removed id names nothing";
  EXPECT_EQ(List("1001"), "Friends[Erin,Frank] Colleagues[Grace] Project[Second]");

  ASSERT_EQ(Call(GroupEdit("0", "Band", "1001")), "200");
  const std::string band = Ids("1001", true).back();
  ASSERT_EQ(Call(GroupRemove(band.c_str())), "200");
  ASSERT_EQ(Call(GroupEdit("0", "Choir", "1001")), "200");
  EXPECT_NE(Ids("1001", true).back(), band);
  EXPECT_EQ(Call(GroupEdit(band.c_str(), "Late", "0")), "400");
  EXPECT_EQ(List("1001"), "Friends[Erin,Frank] Colleagues[Grace] Project[Second] Choir[]");
}

// Names, mobile numbers and counts have bounds, each refused with its code
// (401 a text over its bound, 505 a count at its bound); what was refused
// is not kept.
TEST_F(WebApiContacts, NamesAndCountsAreBounded) {
  ZVWebApiContactLimits limits;
  limits.name_bytes = 12;
  limits.mphone_bytes = 11;
  limits.groups = 4;    // alice has 3
  limits.contacts = 4;  // alice has 3
  limits.groups_per_contact = 2;
  Start(limits);
  struct Row {
    const char* name;
    Form form;
    const char* code;
  } const rows[] = {
      {"a name over the bound", Edit("0", std::string(13, 'n'), "3", "1001"), "401"},
      {"a mobile number over the bound", Edit("0", "Ned", "3", "1001", std::string(12, '1')), "401"},
      {"a contact in more groups than a contact may be", Edit("0", "Ned", "1,2,3", "1001"), "505"},
      {"a name at the bound, two groups", Edit("0", std::string(12, 'n'), "2,3", "1001"), "200"},
      {"one contact more than a user may have", Edit("0", "Ned", "3", "1001"), "505"},
      {"an edit over the name bound", Edit("2001", std::string(13, 'e'), "1", "0"), "401"},
      {"an edit into a third group", Edit("2001", "Erin", "3", "0"), "200"},
      {"an edit into more groups than a contact may be", Edit("2001", "Erin", "2", "0"), "505"},
      {"a group name over the bound", GroupEdit("0", std::string(13, 'g'), "1001"), "401"},
      {"a group at the bound", GroupEdit("0", "Band", "1001"), "200"},
      {"one group more than a user may have", GroupEdit("0", "Choir", "1001"), "505"},
      {"a rename over the name bound", GroupEdit("3", std::string(13, 'g'), "0"), "401"},
      {"another user has bounds of his own", GroupEdit("0", "Mates", "1002"), "200"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Call(r.form), r.code);
  }
  const std::string n12(12, 'n');
  EXPECT_EQ(List("1001"), "Friends[Erin,Frank] Colleagues[Grace," + n12 + "] Project[" + n12 + ",Erin] Band[]");
}

// A user at every bound, each text as long as it may be and of characters
// JSON writes at their longest: his list is still one whole answer, within
// what one connection may send; and one more of anything is refused.
TEST(WebApiContactBounds, AListAtEveryBoundFitsOneAnswer) {
  ZVWebApiState state;
  state.meeting = ZVServerFixture_Demo();
  state.web = DemoWeb();
  const ZVWebApiContactLimits limits;
  ASSERT_TRUE(ZVWebApiMethods_Prepare(state, limits));
  auto call = [&](std::vector<ZVWebApiPair> pairs) {
    ZVWebApiAnswer answer;
    EXPECT_TRUE(ZVWebApiMethods_Answer(state, pairs[0].value, pairs, &answer));
    return answer;
  };
  const std::string name(limits.name_bytes, '\x01');
  const std::string mphone(limits.mphone_bytes, '\x01');
  // Bob starts with none.
  std::vector<std::string> groups;
  for (size_t g = 0; g < limits.groups; ++g) {
    ASSERT_EQ(call({{"method", "umx.contacts.group.edit"}, {"gid", "0"}, {"name", name}, {"userId", "1002"}}).code,
              "200");
  }
  EXPECT_EQ(call({{"method", "umx.contacts.group.edit"}, {"gid", "0"}, {"name", "x"}, {"userId", "1002"}}).code, "505");
  const Json listed(ZVWebApiMethods_Text(call({{"method", "umx.contacts.group.get"}, {"userId", "1002"}}), false));
  for (size_t g = 0; g < limits.groups; ++g) groups.push_back(listed.Text("groups/" + std::to_string(g) + "/ID"));
  for (size_t c = 0; c < limits.contacts; ++c) {
    std::string in;
    for (size_t g = 0; g < limits.groups_per_contact; ++g) {
      in += (g > 0 ? "," : "") + groups[(c + g) % groups.size()];
    }
    ASSERT_EQ(call({{"method", "umx.contacts.edit"},
                    {"groups", in},
                    {"id", "0"},
                    {"mphone", mphone},
                    {"name", name},
                    {"userId", "1002"}})
                  .code,
              "200")
        << c;
  }
  EXPECT_EQ(
      call({{"method", "umx.contacts.edit"}, {"groups", groups[0]}, {"id", "0"}, {"name", "x"}, {"userId", "1002"}})
          .code,
      "505");
  const ZVWebApiAnswer all = call({{"method", "umx.contacts.get"}, {"userId", "1002"}});
  ASSERT_EQ(all.code, "200");
  const std::string text = ZVWebApiMethods_Text(all, false);
  EXPECT_LT(text.size(), kZVWebApiOutputLimit - 1024) << "room for the answer's head";
  const Json parsed(text);
  ASSERT_NE(parsed.o, nullptr);
  size_t entries = 0;
  for (size_t g = 0; g < limits.groups; ++g) {
    entries += json_object_array_length(parsed.At("contacts/" + std::to_string(g) + "/CONTACT_LIST"));
  }
  EXPECT_EQ(entries, limits.contacts * limits.groups_per_contact);
  // Alice's list is not Bob's.
  const Json alice(ZVWebApiMethods_Text(call({{"method", "umx.contacts.get"}, {"userId", "1001"}}), false));
  EXPECT_EQ(alice.Text("contacts/0/CONTACT_LIST/0/NAME"), "Erin");
  EXPECT_EQ(alice.At("contacts/3"), nullptr);
}

}  // namespace
