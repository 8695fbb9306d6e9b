// The login parameter string: its writer and CGlobal_AnalyseParam on a bare
// record.  Values come back exactly as written; an encoded "&" or "=" cannot
// add or change a key; the edge cases of each key; a bad Base64 password and a
// string during a login are refused without a change; secrets never reach
// the log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalLoginParam.h"
#include "sdk/core/CGlobalNames.h"
#include "sdk/core/ZVLoginString.h"

namespace {

// Passes '&' as the pair separator and 0 as the last argument. The tests read the result as 1 for
// an accepted string and 0 for a refused one.
int Analyse(CGlobal& g, const std::string& text) { return CGlobal_AnalyseParam(&g, text.c_str(), '&', 0); }

// Copies the record's master list into (address, port) pairs in list order, so a test can compare
// the whole list in one expectation.
std::vector<std::pair<std::string, uint16_t>> Masters(CGlobal& g) {
  std::vector<std::pair<std::string, uint16_t>> out;
  for (int i = 0; i < g.param->pMasterList->GetSize(); ++i) {
    // Each element is read as a ZV_MASTERINFO, and its address is copied into a std::string up to
    // the first NUL.
    const auto* m = static_cast<const ZV_MASTERINFO*>(g.param->pMasterList->GetAt(i));
    out.emplace_back(m->szAddress, m->wPort);
  }
  return out;
}

// Each value is encoded by ZVLoginString and decoded by the parser. The list holds separators,
// percent signs, quotes, control characters, UTF-8 and a value shaped like a whole "&UserName=eve"
// pair, so a value that leaked into a neighbouring pair would show up as a changed UserName.
TEST(LoginString, ValuesComeBackUnchanged) {
  const std::string values[] = {
      "a&b",       "x=y",         "100%",     "%26 stays %26", "say \"hi\"", "it's",          "\"abcd\"",  "'abcd'",
      "tab\there", "line\nbreak", "ü ö 名字", "==&&%%",        "+plus+",     "&UserName=eve", "trailing&", "=lead",
  };
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    // A fresh record for each value, so no field carries over from an earlier value.
    BareRecord r;
    ZVLoginString s;
    s.Add("SrvIP", "10.0.0.1").Add("UserName", "bob").Add("NickName", v).Add("ClassPwd", v);
    // ASSERT ends this value's checks if the string is refused, since the fields below would then
    // hold nothing to compare.
    ASSERT_EQ(Analyse(r.g, s.Text()), 1);
    EXPECT_EQ(std::string(r.g.param->m_szNickName), v);
    EXPECT_EQ(std::string(r.g.param->ClassPwd), v);
    // UserName stays "bob" even for "&UserName=eve", so the encoded "&" did not start a new pair.
    EXPECT_EQ(std::string(r.g.param->UserName), "bob");
  }
}

TEST(LoginString, EncodesOnlyTheSplittingCharacters) {
  // Only %, &, =, " and ' are escaped, each as %XX in upper-case hex. The space, "+" and the UTF-8
  // bytes pass through, so the parser must not read "+" as a space.
  EXPECT_EQ(ZVLoginString::EncodeValue("a%b&c=d\"e'f g+ü"), "a%25b%26c%3Dd%22e%27f g+ü");
  ZVLoginString s;
  // A number is written in decimal, and the pairs are joined by "&" with no leading or trailing
  // separator.
  s.Add("SrvIP", "h").Add("SrvTCPPort", 443);
  EXPECT_EQ(s.Text(), "SrvIP=h&SrvTCPPort=443");
}

// An encoded separator inside a value stays in that value.
TEST(AnalyseParam, EncodedPairsChangeNothingElse) {
  BareRecord r;
  // The first Password value ends in %26RoomID=5, which decodes to a literal "&RoomID=5" inside
  // the password. Only the real pair RoomID=7 sets the room, so the string is split on raw "&"
  // before any value is decoded.
  ASSERT_EQ(Analyse(r.g, "SrvIP=10.0.0.1&UserName=bob&Password=x%26RoomID=5&RoomID=7"), 1);
  EXPECT_STREQ(r.g.param->Password, "x&RoomID=5");
  EXPECT_EQ(r.g.param->m_nAutoLoginRoomID, 7);

  BareRecord r2;
  // The same holds for a master entry hidden inside UserName: no master address may be "h".
  ASSERT_EQ(Analyse(r2.g, "SrvIP=10.0.0.1&UserName=a%26MasterIP_3=h&MultiMaster=0"), 1);
  EXPECT_STREQ(r2.g.param->UserName, "a&MasterIP_3=h");
  for (const auto& [address, port] : Masters(r2.g)) EXPECT_NE(address, "h");
}

// One row of the edge table. If before is set, it prepares the bare record; check receives the
// record and the parser's return value.
struct Row {
  const char* name;
  const char* text;
  std::function<void(BareRecord&)> before;
  std::function<void(BareRecord&, int)> check;
};

TEST(AnalyseParam, EdgeCases) {
  const Row rows[] = {
      {"key case is ignored; missing keys clear their fields", "SrvIP=10.0.0.1&username=bob",
       [](BareRecord& r) {
         // Fields preset to "old" show that a key absent from the string clears its field instead
         // of keeping an earlier value.
         strcpy(r.g.param->Password, "old");
         strcpy(r.g.param->ClassPwd, "old");
         strcpy(r.g.param->m_szNickName, "old");
         strcpy(r.g.param->GUID, "old");
         r.g.param->ServerListenPort = 7000;
       },
       [](BareRecord& r, int result) {
         EXPECT_EQ(result, 1);
         // With no SrvTCPPort the port falls back to 11010, replacing the preset 7000.
         EXPECT_EQ(r.g.param->ServerListenPort, 11010);
         // The key "username" in lower case still sets UserName.
         EXPECT_STREQ(r.g.param->UserName, "bob");
         EXPECT_STREQ(r.g.param->Password, "");
         EXPECT_STREQ(r.g.param->ClassPwd, "");
         EXPECT_STREQ(r.g.param->m_szNickName, "");
         EXPECT_STREQ(r.g.param->GUID, "");
       }},
      {"only UserName: refused, nothing changed", "UserName=bob&SrvTCPPort=5",
       [](BareRecord& r) { r.g.param->ServerListenPort = 7000; },
       [](BareRecord& r, int result) {
         // Without SrvIP the string is refused, and ServerListenPort keeps 7000, so the refusal
         // comes before any field is written.
         EXPECT_EQ(result, 0);
         EXPECT_EQ(r.g.param->ServerListenPort, 7000);
         EXPECT_STREQ(r.g.param->UserName, "");
       }},
      {"SrvIP lower-cased, UTF-8 left to netcfg.dat", "SrvIP=Meet.Example.ORG&UserName=bob", nullptr,
       [](BareRecord& r, int result) {
         EXPECT_EQ(result, 1);
         // Only the ASCII letters of the host are lower-cased here.
         EXPECT_STREQ(r.g.param->ServerListenIP, "meet.example.org");
       }},
      {"transports clamp", "SrvIP=h&UserName=b&RcvProtocol=7&AudioRcvProtocol=-1&SendProtocol=2&AudioSendProtocol=0",
       nullptr,
       [](BareRecord& r, int) {
         // RcvProtocol=7 and AudioRcvProtocol=-1 both end at 1, SendProtocol=2 ends at 1, and
         // AudioSendProtocol=0 stays 0. The receive transport is also copied into the own user's
         // info.
         EXPECT_EQ(r.g.param->ReceiveProtocol, 1);
         EXPECT_EQ(r.g.status->MyUserInfo.nRcvProtocol, 1);
         EXPECT_EQ(r.g.param->AudioReceiveProtocol, 1);
         EXPECT_EQ(r.g.param->SendProtocol, 1);
         EXPECT_EQ(r.g.param->AudioSendProtocol, 0);
       }},
      {"AppVer and UserType", "SrvIP=h&UserName=b&AppVer=2&UserType=-5&UserTypeEx=9", nullptr,
       [](BareRecord& r, int) {
         // The stored values differ from the written ones: AppVer 2 becomes 18 and UserType -5
         // becomes 2, while UserTypeEx 9 is kept as written.
         EXPECT_EQ(r.g.param->AppVer, 18);
         EXPECT_EQ(r.g.param->UserType, 2);
         EXPECT_EQ(r.g.status->MyUserInfo.UserTypeEx, 9);
       }},
      {"enterprise prefix added", "SrvIP=h&UserName=bob&EnterpriseName=Acme", nullptr,
       [](BareRecord& r, int) {
         // EnterpriseName is put before the name with "|", both in the parameters and in the own
         // user's info.
         EXPECT_STREQ(r.g.param->UserName, "Acme|bob");
         EXPECT_STREQ(r.g.status->MyUserInfo.szUserName, "Acme|bob");
       }},
      {"enterprise prefix kept", "SrvIP=h&UserName=acme|bob&EnterpriseName=Acme", nullptr,
       [](BareRecord& r, int) { EXPECT_STREQ(r.g.param->UserName, "acme|bob"); }},
      {"enterprise prefix before another", "SrvIP=h&UserName=other|bob&EnterpriseName=Acme", nullptr,
       [](BareRecord& r, int) { EXPECT_STREQ(r.g.param->UserName, "Acme|other|bob"); }},
      {"NameEncType 1 decodes once only", "SrvIP=h&UserName=b%2541ob&NameEncType=1", nullptr,
       [](BareRecord& r, int) { EXPECT_STREQ(r.g.param->UserName, "b%41ob"); }},
      {"NameEncType 2 on a code-page server keeps the text", "SrvIP=h&UserName=名字&NameEncType=2&ServerUTF8=0",
       nullptr, [](BareRecord& r, int) { EXPECT_STREQ(r.g.param->UserName, "名字"); }},
      {"MultiMaster 0 empties the list, MasterIP_0 still added", "SrvIP=h&UserName=b&MultiMaster=0&MasterIP_0=10.1.1.1",
       [](BareRecord& r) {
         // A master from an earlier login is added first. MultiMaster=0 must remove it, while
         // MasterIP_0 still enters the list.
         ZV_MASTERINFO* m = ZV_MASTERINFO_New();
         strcpy(m->szAddress, "10.9.9.9");
         m->wPort = 1;
         // An ASSERT inside a lambda returns only from the lambda, so the parse still runs after a
         // failed add.
         ASSERT_EQ(AddMasterList(&r.g, m, 1), 1);
       },
       [](BareRecord& r, int) {
         const auto masters = Masters(r.g);
         ASSERT_FALSE(masters.empty());
         // MasterIP_0 has no MasterPort_0, so it takes the master port, 11010 by default.
         EXPECT_EQ(masters[0], (std::pair<std::string, uint16_t>("10.1.1.1", 11010)));
         for (const auto& m : masters) EXPECT_NE(m.first, "10.9.9.9");
       }},
      {"master port 443 adds only 11010", "SrvIP=10.2.2.2&UserName=b&SrvTCPPort=443&MultiMaster=0", nullptr,
       [](BareRecord& r, int) {
         // With MultiPort left on, the master's address is added once more at the other of the two
         // ports: SrvTCPPort 443 adds 11010, and the default 11010 adds 443 in the next row.
         EXPECT_EQ(Masters(r.g), (std::vector<std::pair<std::string, uint16_t>>{{"10.2.2.2", 11010}}));
       }},
      {"master port 11010 adds only 443", "SrvIP=10.2.2.2&UserName=b&MultiMaster=0", nullptr,
       [](BareRecord& r, int) {
         EXPECT_EQ(Masters(r.g), (std::vector<std::pair<std::string, uint16_t>>{{"10.2.2.2", 443}}));
       }},
      {"MultiPort 0 adds no extra port", "SrvIP=10.2.2.2&UserName=b&MultiMaster=0&MultiPort=0", nullptr,
       [](BareRecord& r, int) { EXPECT_TRUE(Masters(r.g).empty()); }},
      {"MasterIP without MasterPort takes the master port",
       "SrvIP=10.2.2.2&UserName=b&SrvTCPPort=7000&MultiMaster=0&MultiPort=0&MasterIP_0=10.3.3.3&MasterIP_1=&"
       "MasterIP_2=10.4.4.4&MasterPort_2=9",
       nullptr,
       [](BareRecord& r, int) {
         // The empty MasterIP_1 is skipped. MasterIP_0 takes SrvTCPPort 7000, and MasterIP_2 takes
         // its own MasterPort_2 of 9. MultiPort=0 keeps the extra port out, so the list holds
         // exactly these two.
         EXPECT_EQ(Masters(r.g), (std::vector<std::pair<std::string, uint16_t>>{{"10.3.3.3", 7000}, {"10.4.4.4", 9}}));
       }},
      {"EncodeUserPwd 3 takes Base64", "SrvIP=h&UserName=b&EncodeUserPwd=3&Password=c2VjcmV0", nullptr,
       [](BareRecord& r, int result) {
         EXPECT_EQ(result, 1);
         // The password is stored decoded, and CGlobal_OwnPasswordText returns the same text from
         // the own user's info.
         EXPECT_STREQ(r.g.param->Password, "secret");
         EXPECT_STREQ(CGlobal_OwnPasswordText(r.g.status->MyUserInfo), "secret");
       }},
      {"EncodeUserPwd 3 with a value that is not Base64 is refused",
       "SrvIP=h&UserName=b&EncodeUserPwd=3&Password=not*base64&NickName=n",
       [](BareRecord& r) { strcpy(r.g.param->Password, "old"); },
       [](BareRecord& r, int result) {
         // The "*" makes the Base64 invalid, and the whole string is refused. Password keeps
         // "old", and UserName and NickName, which stand before and after it, stay empty: nothing
         // is written before the password has been checked.
         EXPECT_EQ(result, 0);
         EXPECT_STREQ(r.g.param->Password, "old");
         EXPECT_STREQ(r.g.param->UserName, "");
         EXPECT_STREQ(r.g.param->m_szNickName, "");
       }},
      {"anonymous user gets ClassPwd as password text", "SrvIP=h&UserName=b&AnonymousUser=1&ClassPwd=room1", nullptr,
       [](BareRecord& r, int) {
         // AnonymousUser=1 also sets bFlagsHigh to 1, and ClassPwd "room1" becomes the password
         // text.
         EXPECT_EQ(r.g.param->AnonymousUser, 1);
         EXPECT_EQ(r.g.status->MyUserInfo.bFlagsHigh, 1);
         EXPECT_STREQ(CGlobal_OwnPasswordText(r.g.status->MyUserInfo), "room1");
       }},
      {"long values are cut to their field",
       "SrvIP=123456789012345678901234567890123456&UserName=b&GUID="
       "0123456789012345678901234567890123456789012345678901234567890",
       nullptr,
       [](BareRecord& r, int) {
         // The 36-byte SrvIP keeps 31 bytes and the 61-byte GUID keeps 47, each cut to leave room
         // for the terminating NUL.
         EXPECT_EQ(strlen(r.g.param->ServerListenIP), 31u);
         EXPECT_EQ(strlen(r.g.param->GUID), 47u);
       }},
      {"VersionInfo keeps 2 in its first byte", "SrvIP=h&UserName=b&VersionInfo=9.254.3.2", nullptr,
       [](BareRecord& r, int) { EXPECT_EQ(r.g.param->dwVersionInfo, 0x0203FE02u); }},
      {"the VPN and other record fields",
       "SrvIP=h&UserName=b&UseVPN=1&VPNServer=v&VPNPort=5&VPNUser=u&"
       "VPNPassword=p&WantMemberlist=1&ForceKickLoginedUser=1&HID=7&AreaID=3&BandMIP=10.0.0.9&LocalUDPPort=99",
       nullptr,
       [](BareRecord& r, int) {
         // The VPN keys land in the record itself rather than in param. Several param fields carry
         // other names: BandMIP goes to MulticastBindIP, LocalUDPPort to UDPPort and
         // WantMemberlist to bWantMemberList.
         EXPECT_EQ(r.g.usevpn, 1);
         EXPECT_STREQ(r.g.vpn_server, "v");
         EXPECT_EQ(r.g.vpn_port, 5);
         EXPECT_STREQ(r.g.vpn_user, "u");
         EXPECT_STREQ(r.g.vpn_password, "p");
         EXPECT_EQ(r.g.param->bWantMemberList, 1);
         EXPECT_EQ(r.g.param->ForceKickLoginedUser, 1);
         EXPECT_EQ(r.g.param->HID, 7u);
         EXPECT_EQ(r.g.param->AreaID, 3u);
         EXPECT_STREQ(r.g.param->MulticastBindIP, "10.0.0.9");
         EXPECT_EQ(r.g.param->UDPPort, 99);
       }},
  };
  // Each row gets its own bare record. The result is handed to check rather than asserted, so rows
  // that expect a refusal check it themselves.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BareRecord r;
    if (row.before) row.before(r);
    row.check(r, Analyse(r.g, row.text));
  }
}

// A login name (company "|" user) longer than the server's name field
// carries is refused, never cut; a guest's is cut before a whole
// character; names in the 128-byte fields are cut the same way.
TEST(AnalyseParam, LoginNamesTheServerCannotCarry) {
  // With the "umx|" prefix this becomes 48 bytes: over the 31 a 32-byte field holds, but within
  // 127.
  const std::string address = "carolina.longname-tester@example-company.com";  // 44 bytes
  // Fifteen three-byte characters, 45 bytes in all, too long for a 32-byte field.
  const std::string cjk = "一二三四五六七八九十甲乙丙丁戊";                    // 45 bytes
  struct Row {
    const char* name;
    std::string pairs;
    // check is what CGlobal_CheckLoginName returns, 0 when the name fits; user_field is what
    // UserName holds after parsing.
    int32_t check;
    std::string user_field;
  };
  // ServerUTF8=0 allows 31 bytes and ServerUTF8=1 allows 127. The company prefix is found
  // regardless of case, so "ACME|bob" under "acme" is kept unchanged.
  const Row rows[] = {
      {"personal, UTF-8 server", "ServerUTF8=1&EnterpriseName=umx&UserName=" + address, 0, "umx|" + address},
      {"personal, 32-byte fields", "ServerUTF8=0&EnterpriseName=umx&UserName=" + address, kCGlobalLoginNameTooLong,
       "umx|" + address},
      {"personal, short address", "ServerUTF8=0&EnterpriseName=umx&UserName=carol@example.com", 0,
       "umx|carol@example.com"},
      {"company prefix already given", "ServerUTF8=0&EnterpriseName=acme&UserName=ACME|bob", 0, "ACME|bob"},
      {"exactly 31 bytes", "ServerUTF8=0&UserName=" + std::string(31, 'n'), 0, std::string(31, 'n')},
      {"32 bytes", "ServerUTF8=0&UserName=" + std::string(32, 'n'), kCGlobalLoginNameTooLong, std::string(32, 'n')},
      {"127 bytes", "ServerUTF8=1&UserName=" + std::string(127, 'n'), 0, std::string(127, 'n')},
      {"128 bytes: the field cuts it, the check still sees it", "ServerUTF8=1&UserName=" + std::string(128, 'n'),
       kCGlobalLoginNameTooLong, std::string(127, 'n')},
      {"a guest is never refused", "ServerUTF8=0&AnonymousUser=1&UserName=" + cjk, 0, cjk},
      {"a 128-byte field cuts before a character",
       "ServerUTF8=1&AnonymousUser=1&UserName=" + std::string(126, 'a') + "名", 0, std::string(126, 'a')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    BareRecord b;
    // Parsing accepts every row; the length is judged only by the later CGlobal_CheckLoginName
    // call.
    ASSERT_EQ(Analyse(b.g, "SrvIP=h&" + r.pairs), 1);
    EXPECT_EQ(CGlobal_CheckLoginName(&b.g), r.check);
    // For the 128-byte name the field holds 127 bytes, yet the check still returns
    // kCGlobalLoginNameTooLong.
    EXPECT_EQ(std::string(b.g.param->UserName), r.user_field);
  }
}

// The string is refused in kMasterLogin, kRoomLogin and kReconnecting and accepted in kIdle,
// kRoomChoice and kInRoom.
TEST(AnalyseParam, RefusedWhileALoginReadsTheBlocks) {
  struct State {
    CGlobalLoginState state;
    int result;
  };
  const State states[] = {
      {CGlobalLoginState::kIdle, 1},      {CGlobalLoginState::kMasterLogin, 0}, {CGlobalLoginState::kRoomChoice, 1},
      {CGlobalLoginState::kRoomLogin, 0}, {CGlobalLoginState::kInRoom, 1},      {CGlobalLoginState::kReconnecting, 0},
  };
  for (const State& s : states) {
    // The state is traced as its integer value.
    SCOPED_TRACE(static_cast<int>(s.state));
    BareRecord r;
    CGlobal_SetLoginState(&r.g, s.state);
    EXPECT_EQ(Analyse(r.g, "SrvIP=h&UserName=bob&Password=pw"), s.result);
    // A refused string leaves both fields as empty as on the bare record.
    EXPECT_STREQ(r.g.param->UserName, s.result == 1 ? "bob" : "");
    EXPECT_STREQ(r.g.param->Password, s.result == 1 ? "pw" : "");
  }
}

TEST(AnalyseParam, LogsTheStringMasked) {
  ZvLogCapture log;
  BareRecord r;
  ZVLoginString s;
  s.Add("SrvIP", "h").Add("UserName", "bob").Add("Password", "hunter2&x").Add("ClassPwd", "roompw");
  s.Add("VPNPassword", "vpnpw").Add("EncodeUserPwd", 0);
  // Password holds an "&" that must be encoded in the string, and the logged line must still hide
  // the whole value.
  ASSERT_EQ(Analyse(r.g, s.Text()), 1);
  // A name written with escapes is masked by what it decodes to.
  BareRecord r2;
  // The key is decoded before it is matched, so it sets Password and is masked like the plain key.
  ASSERT_EQ(Analyse(r2.g, "SrvIP=h&UserName=bob&Pass%77ord=hidden1"), 1);
  EXPECT_STREQ(r2.g.param->Password, "hidden1");
  // The log lines of both strings start alike. The second check pins the first string's longer
  // line, with its ClassPwd masked as well.
  EXPECT_TRUE(log.Contains("CGlobal_AnalyseParam SrvIP=h&UserName=bob&Password=[set]"));
  EXPECT_TRUE(log.Contains("CGlobal_AnalyseParam SrvIP=h&UserName=bob&Password=[set]&ClassPwd=[set]"));
  // Every captured line is searched for each secret, including the one set through the escaped
  // key.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("roompw"), std::string::npos) << line;
    EXPECT_EQ(line.find("vpnpw"), std::string::npos) << line;
    EXPECT_EQ(line.find("hidden1"), std::string::npos) << line;
  }
  EXPECT_TRUE(log.Contains("3 UserName=bob"));
  // Masking touches only the log: the stored password keeps its decoded "&".
  EXPECT_STREQ(r.g.param->Password, "hunter2&x");
}

}  // namespace
