// The log masker over whole texts (ZVLog_MaskSecrets, ZVLog_MaskedText):
// JSON members first, the key=value rule only outside JSON, so an '&' or
// '=' inside one string never unmasks a secret in the next; and a property
// over generated JSON documents: no secret value survives, the result is
// still JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "av_com/comHelper/ZVLog.h"

namespace {

TEST(ZVLogMask, WholeTexts) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"a pair in one string, a secret member after it", R"({"a":"x&pass=y","Classpwd":{"k":"&zzzzzz"}})",
       R"({"a":"x&pass=[set]","Classpwd":"[set]"})"},
      {"a room named like a key before a password holding an '&'",
       R"({"roomList":[{"roomName":"Lunch&pass=","roomPass":"x"},{"roomName":"Board","roomPass":"ab&Tail0fSecret"}]})",
       R"({"roomList":[{"roomName":"Lunch&pass=[empty]","roomPass":"[set]"},{"roomName":"Board","roomPass":"[set]"}]})"},
      {"a piece that begins inside a string", R"(x","roomPass":"S3cretValue"},{"roomName":"b")",
       R"(x","roomPass":"[set]"},{"roomName":"b")"},
      {"a piece that begins inside a string, '&' in the secret", R"(x","roomPass":"ab&Tail0fSecret"})",
       R"(x","roomPass":"[set]"})"},
      {"a login string", "UserName=ann&Password=secret&Classpwd=&RoomID=5",
       "UserName=ann&Password=[set]&Classpwd=[empty]&RoomID=5"},
      {"a login string's keys", "ClassPwd=a&VPNPassword=b&userpwd=c&ProxyPass=d&PasswordHint=keep",
       "ClassPwd=[set]&VPNPassword=[set]&userpwd=[set]&ProxyPass=[set]&PasswordHint=keep"},
      {"a login string with a quote in a value", R"(nick=a"b&Password=sec"ret&x=1)", R"(nick=a"b&Password=[set]&x=1)"},
      {"a login string carrying JSON", R"(a=1&data={"pwd":"x&y","n":"z"}&Password=p)",
       R"(a=1&data={"pwd":"[set]","n":"z"}&Password=[set])"},
      {"a JSON answer cut short", R"({"a":"x&pass=y","Classpwd":{"k":"&zz)", R"({"a":"x&pass=[set])"},
      {"an escaped '&' in a string value", R"({"url":"a=1\u0026pass=S3cret"})", R"({"url":"a=1&pass=[set]"})"},
      {"no secrets, JSON kept as it is", R"({ "a" : [1, "b=c", true] })", R"({ "a" : [1, "b=c", true] })"},
      {"plain text", "nothing secret here", "nothing secret here"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVLog_MaskSecrets(r.in), r.out);
  }
}

TEST(ZVLogMask, IsJson) {
  struct Row {
    const char* name;
    std::string in;
    bool json;
  };
  const Row rows[] = {
      {"object", R"({"a":[1,-2.5e3,true,false,null,"x\"\u00e9"]})", true},
      {"blanks around", " \n[ ]\t", true},
      {"scalar", R"("a")", true},
      {"empty", "", false},
      {"cut", R"({"a":1)", false},
      {"trailing text", R"({"a":1}&pwd=x)", false},
      {"name without colon", R"({"a"})", false},
      {"bad escape", R"(["\x"])", false},
      {"raw control character", "[\"a\nb\"]", false},
      {"trailing comma", "[1,]", false},
      {"leading zero", "[01]", false},
      {"login string", "a=1&b=2", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ZVLog_IsJson(r.in), r.json);
  }
  EXPECT_TRUE(ZVLog_IsJson(std::string(100000, '[') + std::string(100000, ']')));
}

// Random JSON documents whose secret members hold values marked by a token
// that must never reach the masked text.  Names and values around them are
// chosen to mislead a key=value reading: '&', '=', "pass=", quotes,
// backslashes and \u escapes.
class JsonGenerator {
 public:
  explicit JsonGenerator(uint32_t seed) : random_(seed) {}

  // One document; its secret tokens go to secrets.
  std::string Document(std::vector<std::string>* secrets) {
    secrets_ = secrets;
    return Pick(2) == 0 ? Object(0) : Array(0);
  }

 private:
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string Blank() {
    static const char* const kBlanks[] = {"", "", "", " ", "\n", " \t "};
    return kBlanks[Pick(6)];
  }

  // A text as a JSON string; '&', '=' and the letters of the secret keys'
  // endings may be written as \u escapes, as an encoder that escapes '&'
  // or '=' would (never a token's characters: a token must show as it is
  // if it leaks).
  std::string Quoted(const std::string& text) {
    static constexpr std::string_view kEscapable = "&=pasdwPASDW";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (b < 0x20 || (kEscapable.find(c) != std::string_view::npos && Pick(4) == 0)) {
        out += "\\u00";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      } else {
        out.push_back(c);
      }
    }
    return out + "\"";
  }

  std::string NextToken() { return "Zq7" + std::to_string(++count_) + "Kx"; }

  // A secret's value: the token, wrapped in what a key=value reading or a
  // quote-counting one would stop at.
  std::string SecretValue(int depth) {
    const std::string token = NextToken();
    secrets_->push_back(token);
    static const char* const kAround[] = {"&", "=", "&pass=", "\"", "\\", "\n", "}", "&zz", "", "\",\"pwd\":\""};
    switch (Pick(depth < 3 ? 5 : 3)) {
      case 0:
        return Quoted(token);
      case 1:
        return Quoted(std::string(kAround[Pick(10)]) + token + kAround[Pick(10)]);
      case 2:
        secrets_->back() = std::to_string(7340000000ULL + count_);
        return secrets_->back();
      case 3:
        return "{" + Blank() + Quoted("k") + ":" + Quoted("&" + token) + Blank() + "}";
      default:
        return "[" + Quoted(token + "&") + "," + std::to_string(Pick(100)) + "]";
    }
  }

  std::string Name(bool* secret) {
    static const char* const kSecret[] = {"Password", "Classpwd",  "ClassPwd", "VPNPassword", "roomPass",
                                          "userpwd",  "ProxyPASS", "pass",     "userpasswd",  "x&pass"};
    static const char* const kPlain[] = {
        "a", "roomName", "PasswordHint", "passes", "x&pass=", "note=&pwd=", "q\"uote", "back\\slash", "k", "pass x"};
    *secret = Pick(3) == 0;
    return *secret ? kSecret[Pick(10)] : kPlain[Pick(10)];
  }

  std::string PlainValue(int depth) {
    static const char* const kTexts[] = {"Lunch&pass=", "x&pass=y", "a\"&Password=", "\\", "&",         "=",
                                         "ab&Tail",     "\",\"",    "plain",         "",   "pwd=&pass="};
    const size_t kinds = depth < 4 ? 6 : 4;
    switch (Pick(kinds)) {
      case 0:
      case 1:
        return Quoted(kTexts[Pick(11)]);
      case 2:
        return std::to_string(Pick(1000));
      case 3:
        return Pick(2) == 0 ? "true" : "null";
      case 4:
        return Object(depth + 1);
      default:
        return Array(depth + 1);
    }
  }

  std::string Object(int depth) {
    std::string out = "{" + Blank();
    const size_t members = Pick(5);
    for (size_t i = 0; i < members; ++i) {
      if (i > 0) out += "," + Blank();
      bool secret = false;
      const std::string name = Name(&secret);
      out += Quoted(name) + Blank() + ":" + Blank() + (secret ? SecretValue(depth) : PlainValue(depth)) + Blank();
    }
    return out + "}";
  }

  std::string Array(int depth) {
    std::string out = "[" + Blank();
    const size_t items = Pick(4);
    for (size_t i = 0; i < items; ++i) {
      if (i > 0) out += "," + Blank();
      out += Pick(2) == 0 ? Object(depth + 1) : PlainValue(depth);
    }
    return out + Blank() + "]";
  }

  std::mt19937 random_;
  std::vector<std::string>* secrets_ = nullptr;
  uint64_t count_ = 0;
};

TEST(ZVLogMask, NoSecretSurvivesInGeneratedJson) {
  constexpr uint32_t kSeed = 20261215;
  constexpr int kDocuments = 3000;
  JsonGenerator generator(kSeed);
  size_t secrets_seen = 0;
  for (int n = 0; n < kDocuments; ++n) {
    std::vector<std::string> secrets;
    const std::string document = generator.Document(&secrets);
    ASSERT_TRUE(ZVLog_IsJson(document)) << "document " << n << ": " << document;
    const std::string masked = ZVLog_MaskSecrets(document);
    const std::string logged = ZVLog_MaskedText(document);
    for (const std::string& secret : secrets) {
      ASSERT_EQ(masked.find(secret), std::string::npos)
          << "seed " << kSeed << ", document " << n << ": " << document << "\nmasked: " << masked;
      ASSERT_EQ(logged.find(secret), std::string::npos) << "document " << n << ": " << document;
    }
    EXPECT_TRUE(ZVLog_IsJson(masked)) << "document " << n << ": " << document << "\nmasked: " << masked;
    secrets_seen += secrets.size();
  }
  // The generator put secrets in most documents, not a handful.
  EXPECT_GT(secrets_seen, static_cast<size_t>(kDocuments));
}

}  // namespace
