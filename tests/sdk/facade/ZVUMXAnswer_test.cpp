// The web answer reader on fixtures, one fact each: "return" as text or
// number, records with members missing or given as texts, booleans, and
// bodies that are no JSON object.
#include "sdk/facade/ZVUMXAnswer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The fixture is read whole in binary mode, so its bytes reach the reader unchanged.
std::string Fixture(const char* name) {
  std::ifstream in(std::string(ZV_TEST_DATA_DIR) + "/sdk/facade/data/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// return_number.json gives its return as a number yet reads back as the text "200". The text,
// empty and array bodies give no object, an empty Return and Is("200") false.
TEST(ZVUMXAnswer, ReturnCodes) {
  struct Row {
    const char* fixture;
    bool object;
    const char* code;  // Return()
    bool success;
  } const rows[] = {
      {"login_ok.json", true, "200", true}, {"return_number.json", true, "200", true},
      {"not_json.txt", false, "", false},   {"empty.txt", false, "", false},
      {"array.json", false, "", false},     {"login_without_record.json", true, "200", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    const ZVUMXAnswer a(Fixture(r.fixture).c_str());
    EXPECT_EQ(a.IsObject(), r.object);
    EXPECT_EQ(a.Return(), r.code);
    EXPECT_EQ(a.Is("200"), r.success);
  }
  // A null body is taken without a crash and counts as no object.
  EXPECT_FALSE(ZVUMXAnswer(nullptr).IsObject());
}

// Any object body yields a record. Members that are missing come back as 0 and "(null)", and an id
// given as text is read as its number.
TEST(ZVUMXAnswer, LoginRecords) {
  struct Row {
    const char* fixture;
    bool record;
    int64_t user_id;
    const char* username;
    const char* nickname;
  } const rows[] = {
      {"login_ok.json", true, 1001, "Demo Company|alice", "Alice"},
      {"login_without_record.json", true, 0, "(null)", "(null)"},
      {"login_id_as_text.json", true, 1002, "bob", "(null)"},
      {"not_json.txt", false, 0, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    const auto login = ZVUMXAnswer(Fixture(r.fixture).c_str()).LoginInfo();
    ASSERT_EQ(login.has_value(), r.record);
    if (!r.record) continue;
    EXPECT_EQ(login->userId, r.user_id);
    EXPECT_EQ(login->username, r.username);
    EXPECT_EQ(login->nickname, r.nickname);
  }
}

// roomId given as text "102" reads as 102, and a boolean false isDefaultRoom reads as 0. has_memo,
// has_grade and has_username tell whether the member was present. DisplayName gives the nickname,
// or the name when there is none.
TEST(ZVUMXAnswer, ListsAndRecords) {
  const ZVUMXAnswer rooms(Fixture("rooms.json").c_str());
  const auto list = rooms.Rooms();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].roomId, 101);
  EXPECT_TRUE(list[0].IsPermanent());
  EXPECT_EQ(list[0].isDefaultRoom, 1);
  EXPECT_EQ(list[1].roomId, 102);  // a number as text
  EXPECT_FALSE(list[1].IsPermanent());
  EXPECT_EQ(list[1].isDefaultRoom, 0);  // boolean false
  EXPECT_EQ(list[1].roomPass, "(null)");

  const auto groups = ZVUMXAnswer(Fixture("contacts.json").c_str()).ContactGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_TRUE(groups[0].IsFixed());
  ASSERT_EQ(groups[0].CONTACT_LIST.size(), 2u);
  EXPECT_EQ(groups[0].CONTACT_LIST[0].MPHONE, "13900000003");
  EXPECT_TRUE(groups[0].CONTACT_LIST[0].has_memo);
  EXPECT_FALSE(groups[0].CONTACT_LIST[1].has_memo);
  EXPECT_EQ(groups[1].GRADE, 5);
  EXPECT_TRUE(groups[1].CONTACT_LIST.empty());

  const ZVUMXAnswer org(Fixture("depts.json").c_str());
  EXPECT_EQ(org.Number("deptId"), 11);
  const auto depts = org.Departments();
  ASSERT_EQ(depts.size(), 2u);
  EXPECT_TRUE(depts[0].has_grade);
  EXPECT_FALSE(depts[1].has_grade);
  EXPECT_EQ(depts[1].pid, 10);
  const auto persons = org.Persons();
  ASSERT_EQ(persons.size(), 2u);
  EXPECT_EQ(persons[0].DisplayName(), "Alice A.");  // no nickname: the name
  EXPECT_EQ(persons[1].DisplayName(), "Bobby");
  EXPECT_TRUE(persons[0].has_username);

  const ZVUMXAnswer fee(Fixture("fee.json").c_str());
  const auto f = fee.FeeInfo();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->userBalance, 500);
  EXPECT_EQ(f->currentFee, 30.5);
  EXPECT_EQ(f->afterFeeBalance, 469.5);
  EXPECT_EQ(fee.Number("canMt"), 1);
  // Number on a missing member gives 0, and Text gives "(null)", never an empty string.
  EXPECT_EQ(fee.Number("missing"), 0);
  EXPECT_EQ(fee.Text("missing"), "(null)");
}

// A list that is missing, of the wrong type or in a body that is not an object comes back empty
// rather than failing.
TEST(ZVUMXAnswer, MissingOrMistypedListsAreEmpty) {
  for (const char* fixture : {"wrong_types.json", "not_json.txt", "empty.txt", "return_number.json"}) {
    SCOPED_TRACE(fixture);
    const ZVUMXAnswer a(Fixture(fixture).c_str());
    EXPECT_TRUE(a.Rooms().empty());
    EXPECT_TRUE(a.ContactGroups().empty());
    EXPECT_TRUE(a.Departments().empty());
    EXPECT_TRUE(a.Persons().empty());
  }
}

}  // namespace

// A lookup takes an exact name first, so "mixed" gives 2 and "Mixed" gives 1. Without an exact
// match, it takes the first member in document order that differs only in case, so "MIXED" gives 1
// and UserId 7 wins over userid 8.
TEST(ZVUMXAnswer, MemberNamesIgnoreCaseExactMatchFirst) {
  const ZVUMXAnswer a(R"({"Return":"200","LOGININFO":{"UserId":7,"userid":8,"NickName":"Eve"},"Mixed":1,"mixed":2})");
  EXPECT_EQ(a.Return(), "200");
  const auto login = a.LoginInfo();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->userId, 7);  // the first of two that differ only in case
  EXPECT_EQ(login->nickname, "Eve");
  EXPECT_EQ(a.Number("mixed"), 2);
  EXPECT_EQ(a.Number("Mixed"), 1);
  EXPECT_EQ(a.Number("MIXED"), 1);
  EXPECT_EQ(a.Text("absent"), "(null)");
}

// For an object, Json gives back every member, including nested arrays. Here the compact input
// returns unchanged. A non-object or null body gives the empty string.
TEST(ZVUMXAnswer, JsonGivesEveryMemberBackOrNothingWithoutAnObject) {
  struct Row {
    const char* text;
    const char* json;
  };
  const Row rows[] = {
      {R"({"return":"200","loginInfo":{"userId":7,"extra":[1,"a"]}})",
       R"({"return":"200","loginInfo":{"userId":7,"extra":[1,"a"]}})"},
      {R"([1,2])", ""},
      {"not json", ""},
      {nullptr, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text != nullptr ? r.text : "(null)");
    EXPECT_EQ(ZVUMXAnswer(r.text).Json(), r.json);
  }
}
