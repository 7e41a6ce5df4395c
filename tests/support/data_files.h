// The data file fixtures: files as byte strings, hex notation for expected
// bytes, a whole file around a data area, the saved list every suite starts
// from, and a stand-in host with the plug-in started in it whose saveData
// and loadData are checked calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "hostsim/host.h"
#include "tests/support/checked_call.h"
#include "tests/support/host_checks.h"
#include "tests/support/plain_crc32.h"

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qbtest {

using qb::HostValue;

// "6D 79 44 46" as bytes; spaces and commas are ignored.
inline std::string Hex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

inline std::string U32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A whole data file around `data`: magic, header size 24, version, size and
// CRC of `data`, flag.
inline std::string DataFile(const std::string& data, uint32_t version = 256, uint32_t flag = 0) {
  return "myDF" + U32(24) + U32(version) + U32(static_cast<uint32_t>(data.size())) +
         U32(PlainCrc32(data)) + U32(flag) + data;
}

inline bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The 59-byte data file of [1, "ab", #cd, 2.5], written out byte by byte.
inline const std::string kSavedListFile(
    "myDF\x18\0\0\0\0\x01\0\0\x23\0\0\0\xDB\xEB\xCD\x5D\0\0\0\0"
    "\x07\x04\0\0\0" "\x01\x01\0\0\0" "\x03\x02\0\0\0" "ab\0" "\x02\x03\0\0\0" "cd\0"
    "\x06\0\0\0\0\0\0\x04\x40",
    59);

// Containers that take over the references of what they are made of (the
// stand-in host's own makers take references of their own).
inline HostValue ListOf(hostsim::Host& h, std::vector<HostValue> items) {
  HostValue list = h.list(items);
  for (HostValue& item : items) h.release(item);
  return list;
}
inline HostValue PropListOf(hostsim::Host& h, std::vector<std::pair<HostValue, HostValue>> pairs) {
  HostValue list = h.propList(pairs);
  for (auto& [key, value] : pairs) {
    h.release(key);
    h.release(value);
  }
  return list;
}
inline HostValue PointOf(hostsim::Host& h, std::vector<HostValue> coordinates) {
  HostValue point = h.pointOf(coordinates);
  for (HostValue& c : coordinates) h.release(c);
  return point;
}

// A host with the plug-in started in it. Faults that the serializer sees at
// creation (refused services, no wide records) go in `setUp`. Save and Load
// are checked calls (CheckedCall): a save keeps no block, a load may leave
// its block with the serializer.
class Session {
 public:
  template <class SetUp>
  explicit Session(SetUp setUp) {
    setUp(host.faults());
    plugin = std::make_unique<hostsim::Plugin>(host, qbtest::PluginPath());
    idleBlocks_ = host.accounting().liveBlocks;
  }
  Session() : Session([](hostsim::Faults&) {}) {}
  ~Session() {
    plugin.reset();
    qbtest::ExpectNothingLeft(host, "at the end");
  }

  bool started() const { return plugin->started(); }

  // Quillbank_saveData(path, value): its integer answer, or -1 when the
  // answer is not an integer. The value stays the caller's.
  int32_t Save(const std::string& path, const HostValue& value) {
    HostValue name = host.string(path);
    HostValue result = Call("Quillbank_saveData", {name, value});
    const int32_t answer = host.kind(result) == hostsim::Kind::kInteger ? host.toInt(result) : -1;
    host.release(result);
    host.release(name);
    return answer;
  }

  // Quillbank_loadData(path): the loaded value (the caller's to release).
  HostValue Load(const std::string& path) {
    HostValue name = host.string(path);
    HostValue result = Call("Quillbank_loadData", {name});
    host.release(name);
    return result;
  }

  // Saves `value` (released afterwards) and answers the file's bytes.
  std::string SavedBytes(const std::string& path, HostValue value) {
    EXPECT_EQ(Save(path, value), 1);
    host.release(value);
    return ReadFile(path);
  }

  hostsim::Host host;
  std::unique_ptr<hostsim::Plugin> plugin;

 private:
  HostValue Call(std::string_view method, const std::vector<HostValue>& args) {
    const int selector = plugin->selectorOf(method);
    if (selector < 0) {
      ADD_FAILURE() << "no method " << method << " is registered";
      return HostValue{};
    }
    return CheckedCall(host, *plugin, selector, args, idleBlocks_, method);
  }

  int64_t idleBlocks_ = 0;  // blocks of the started plug-in whose serializer holds none
};

#if !defined(_WIN32)
// The user the unprivileged cases run as when the suite runs as root.
inline uid_t UnprivilegedUid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}
inline gid_t UnprivilegedGid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_gid : 65534;
}

// Empty when the unprivileged user can reach every one of `paths` (each
// folder on the way searchable by others, the last one readable), as the
// child of RunUnprivileged must; else why not. Only root's children drop
// their rights, so for anyone else the answer is always empty.
inline std::string WhyUnprivilegedCannotReach(const std::vector<std::string>& paths) {
  if (geteuid() != 0) return "";
  for (const std::string& path : paths) {
    std::filesystem::path at = std::filesystem::absolute(path);
    for (std::filesystem::path step = at.parent_path(); !step.empty(); step = step.parent_path()) {
      struct stat st {};
      if (::stat(step.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
        return step.string() + " is not searchable by other users";
      if (step == step.root_path()) break;
    }
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && (st.st_mode & S_IROTH) == 0)
      return at.string() + " is not readable by other users";
  }
  return "";
}

// Runs `body` in a child process that is not root: as root (CI), the child
// drops to the unprivileged user first, so that permission cases run
// instead of being skipped. Answers body's result (0 when all was as
// expected, by the caller's convention), 125 when the child could not drop
// its rights, 128 + the signal when it died.
template <class Body>
int RunUnprivileged(Body body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return 126;
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(UnprivilegedGid()) != 0 ||
                           setuid(UnprivilegedUid()) != 0 || setuid(0) == 0))
      _exit(125);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace qbtest
