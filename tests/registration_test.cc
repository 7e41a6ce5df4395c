// Register as the host calls it: the product and version checks, the text it
// files, and every way out giving back the application information service
// and the text's block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/registration.h"
#include "hostsim/identifiers.h"
#include "tests/support/fixture.h"

namespace {

using hostsim::CallSlot;
using qb::Guid;

// These are written as unsigned hex and cast because the registration call answers a signed 32-bit
// code; with the top bit set, all three are negative.
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x80040002u);
constexpr int32_t kWrongHost = static_cast<int32_t>(0x80040004u);
constexpr int32_t kHostTooOld = static_cast<int32_t>(0x80040014u);

// The whole registered text, byte for byte: every blank counts.
const char kExpectedMethodTable[] =
    "xtra Quillbank -- version 1.0.0.1d\n"
    "-- Quillbank Xtra for more info visit us at https://quillbank.example.org/\n"
    "* Quillbank_GetError    -- Get information about last error, \n"
    "* Quillbank_GetVersion  -- Get xtra version number\n"
    "* Quillbank_urlDecode   string Source -- Decode url encoded string\n"
    "* Quillbank_Offset      string SubStr, string Base, integer Start, integer CaseSensitive -- Get sub string position\n"
    "* Quillbank_Hash        string Source, integer CaseSensitive   -- Get string hash (CRC32)\n"
    "* Quillbank_Trim        string Source, string  CharsToTrim     -- Trim Chars from Source\n"
    "* Quillbank_toLower     string Source -- Convert Source to lower case\n"
    "* Quillbank_toUpper     string Source -- Convert Source to upper case\n"
    "* Quillbank_explode     string Source, list Tags, integer AllowUnclosed -- Explode Source to list by given tags\n"
    "* Quillbank_strReplace  string Source, string What, string New -- Replace What in Source by New\n"
    "* Quillbank_saveData    string sFile,  any Data  -- Save data to file\n"
    "* Quillbank_loadData    string sFile   -- Load data to file\n"
    "------------------------ String manager methods -------------------------------------\n";

// Builds the text into a block of the declared size and checks content, terminator and room. The
// returned length n leaves out the terminator, so the builder needs n + 1 bytes.
TEST(MethodTableText, ByteForByteAndFitsItsBlock) {
  char block[qb::kMethodTableBlockSize];
  // Filled with a non-zero byte, so that the check of block[n] passes only if the builder writes
  // the terminator itself; a zeroed block would hide a missing one.
  std::memset(block, 0x5A, sizeof block);
  const size_t n = qb::BuildMethodTableText(block);
  EXPECT_EQ(std::string(block, n), kExpectedMethodTable);
  EXPECT_EQ(block[n], '\0');
  EXPECT_LT(n + 1, sizeof block);
}

TEST(MethodTableText, MethodNamesFilledTo22Columns) {
  // "* " + name filled to 22 characters, then the rest.
  std::string text = kExpectedMethodTable;
  size_t lines = 0;
  // Searching for the line break together with "* " skips the title, the "--" line and the closing
  // rule. Each search resumes one past the last match, so neighbouring method lines are all found.
  for (size_t at = text.find("\n* "); at != std::string::npos; at = text.find("\n* ", at + 1)) {
    const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    // Must stop the test here, since the checks below read indexes 23 and 24.
    ASSERT_GE(line.size(), 25u) << line;
    EXPECT_EQ(line.compare(0, 12, "* Quillbank_"), 0) << line;
    // "* " takes indexes 0 and 1 and the filled name 2 to 23, so the rest starts at 24.
    // Quillbank_GetVersion has 20 characters and gets two blanks, at 22 and 23.
    EXPECT_EQ(line[23], ' ') << line;
    EXPECT_NE(line[24], ' ') << "the fill ends after 22 characters: " << line;
    ++lines;
  }
  // Without this count, a text in which the search matched nothing would pass the loop unchecked.
  EXPECT_EQ(lines, 12u);
}

// Shares one way of registering among the tests, so each call also checks for leaks, whether it is
// expected to succeed or to fail.
class RegistrationTest : public qbtest::PluginTest {
 protected:
  // One Register through a fresh registration object; checks that it gives
  // back everything it obtained, whatever it answers.
  int32_t Register() {
    void* reg = nullptr;
    EXPECT_EQ(plugin->exports().getInterface(plugin->instance(), nullptr, &hostsim::kIidRegister, &reg), 0);
    // ASSERT cannot be used in a function that returns a value. The EXPECT above has already
    // failed the test, and this return only avoids a call through null.
    if (reg == nullptr) return 0;
    // Counted after the registration object is obtained and compared before it is released, so
    // only blocks the registration call itself leaves behind show up.
    const int64_t blocks = host.accounting().liveBlocks;
    const int32_t code =
        CallSlot<int32_t>(reg, 3, host.registrationCache(), host.xtraDictionary());
    EXPECT_EQ(host.serviceRefs(hostsim::kIidAppInfo), 0) << "application information service kept";
    EXPECT_EQ(host.accounting().liveBlocks, blocks) << "method table text not freed";
    // Slot 2 releases the object and answers the references left; 0 means the registration call
    // kept none of its own.
    EXPECT_EQ(CallSlot<uint32_t>(reg, 2), 0u);
    return code;
  }
};

TEST_F(RegistrationTest, FilesTheMethodTableForTheScriptingInterface) {
  // The checks use the difference, so registrations made earlier on this host do not matter.
  const int64_t before = host.registrations();
  EXPECT_EQ(Register(), 0);
  EXPECT_EQ(host.registrations(), before + 1);
  EXPECT_EQ(host.registeredType(), 9);
  EXPECT_EQ(host.registeredClassId(), plugin->classId());
  EXPECT_EQ(host.registeredInterfaceId(), hostsim::kIidScript);
  // What the host received, against the bytes written out above.
  EXPECT_EQ(host.registeredMethodTable(), kExpectedMethodTable);
  // The selectors the loader read from it are the method table's order.
  const char* names[] = {"GetError", "GetVersion", "urlDecode", "Offset", "Hash", "Trim",
                         "toLower", "toUpper", "explode", "strReplace", "saveData", "loadData"};
  const int argc[] = {0, 0, 1, 4, 2, 2, 1, 1, 3, 3, 2, 1};
  // The loop below indexes twelve entries, so a shorter table has to end the test here.
  ASSERT_EQ(plugin->methods().size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(plugin->methods()[i].name, std::string("Quillbank_") + names[i]);
    EXPECT_EQ(plugin->methods()[i].argCount, argc[i]) << names[i];
  }
}

TEST_F(RegistrationTest, VersionTextOfSevenOrAbove) {
  const struct {
    const char* version;
    int32_t code;
  } cases[] = {
      // Director 7 and later pass.
      {"7.0", 0}, {"8.5", 0}, {"10.0", 0}, {"11.5.3", 0},
      // Below 7 with a '.' second fails.
      {"6.5", kHostTooOld}, {"5.0", kHostTooOld}, {"4.0.4", kHostTooOld},
      // Only a '.' second makes the first byte count.
      {"65", 0}, {"6-1", 0}, {"6", 0}, {"", 0},
      // The first byte is read as signed: 0x80 and up are below '7'.
      {"\x80.1", kHostTooOld}, {"\xFF.0", kHostTooOld},
  };
  for (const auto& c : cases) {
    // The same host serves every row; only its version text changes, and each Register call gets a
    // fresh object.
    host.faults().versionText = c.version;
    EXPECT_EQ(Register(), c.code) << "version '" << c.version << "'";
  }
}

TEST_F(RegistrationTest, ProductMustBeExactlyDirectorBeforeTheVersionIsAsked) {
  // Were the version asked first, the answer would be the injected error and not kWrongHost. The
  // names below differ in case, by one character more, by one fewer, and by being empty.
  host.faults().failGetAppInfoItem = 6;  // asking for the version would fail differently
  for (const char* product : {"director", "Director8", "Directo", ""}) {
    host.faults().productName = product;
    const int64_t before = host.registrations();
    EXPECT_EQ(Register(), kWrongHost) << product;
    EXPECT_EQ(host.registrations(), before) << product;
  }
}

TEST_F(RegistrationTest, EveryFailingStepGivesItsCodeAndRegistersNothing) {
  const struct {
    const char* what;
    void (*arrange)(hostsim::Faults&);
    int32_t code;  // 0: the host's own code, whatever it is, but not 0
  } cases[] = {
      {"application information refused",
       [](hostsim::Faults& f) { f.refused.push_back(hostsim::kIidAppInfo); }, 0},
      {"product name not given", [](hostsim::Faults& f) { f.failGetAppInfoItem = 5; },
       hostsim::kErrInjected},
      {"version text not given", [](hostsim::Faults& f) { f.failGetAppInfoItem = 6; },
       hostsim::kErrInjected},
      {"no memory for the text", [](hostsim::Faults& f) { f.failAllocAt = 1; }, kOutOfMemory},
      {"registry entry refused", [](hostsim::Faults& f) { f.failAddRegistryEntry = true; },
       hostsim::kErrInjected},
      {"Put refused", [](hostsim::Faults& f) { f.failPut = true; }, hostsim::kErrInjected},
  };
  // Register() is not used here because the fault has to be set between obtaining the object and
  // calling it.
  for (const auto& c : cases) {
    void* reg = nullptr;
    // Obtained before the fault is arranged, so that a refused interface or a failed allocation
    // hits the registration call and not the making of the object.
    ASSERT_EQ(plugin->exports().getInterface(plugin->instance(), nullptr, &hostsim::kIidRegister, &reg), 0);
    hostsim::Faults saved = host.faults();
    c.arrange(host.faults());
    const int64_t before = host.registrations();
    const int64_t blocks = host.accounting().liveBlocks;
    const int32_t code =
        CallSlot<int32_t>(reg, 3, host.registrationCache(), host.xtraDictionary());
    // Put back before the checks and the release, so each row runs with its own fault alone.
    host.faults() = saved;
    if (c.code != 0) EXPECT_EQ(code, c.code) << c.what;
    else EXPECT_NE(code, 0) << c.what;
    EXPECT_EQ(host.registrations(), before) << c.what;
    EXPECT_EQ(host.serviceRefs(hostsim::kIidAppInfo), 0) << c.what;
    EXPECT_EQ(host.accounting().liveBlocks, blocks) << c.what;
    EXPECT_EQ(CallSlot<uint32_t>(reg, 2), 0u);
  }
}

}  // namespace
