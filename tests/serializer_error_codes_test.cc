// The serializer's own operations, driven directly on a stand-in host: which
// error each failure leaves in lastError, which block survives it, and that
// encoding and decoding need no file in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "persist/serial.h"
#include "tests/support/data_files.h"

namespace {

using hostsim::Host;
using qb::CMMSerial;
using qb::HostValue;
using qbtest::DataFile;
using qbtest::Hex;

// The construction test refuses these services one at a time: without memory, values, lists or the
// four-byte record the serializer is not ready, while kWide may be missing.
constexpr qb::Guid kMemory = qb::ParseGuid("{3A698C20-39C3-101C-9A9F-0000C0DDAA4B}");
constexpr qb::Guid kValues = qb::ParseGuid("{151A5780-32BD-11D0-8151-00AA005F3C08}");
constexpr qb::Guid kLists = qb::ParseGuid("{AC96CF98-0045-5C0B-0000-0040105023FB}");
constexpr qb::Guid kRecord4 = qb::ParseGuid("{F36721D0-11E7-11D2-9D18-00104B2797F3}");
constexpr qb::Guid kWide = qb::ParseGuid("{D9484A78-D855-11D3-A49F-009027765A07}");

qb::IMoaCallback* CallbackOf(Host& host) { return static_cast<qb::IMoaCallback*>(host.callback()); }

void ExpectNothingHeld(const Host& host) { qbtest::ExpectNothingLeft(host); }

TEST(SerializerConstruction, EachRequiredServiceIsNeeded) {
  {
    CMMSerial serial(nullptr);
    EXPECT_FALSE(serial.IsReady());
    EXPECT_EQ(serial.LastError(), CMMSerial::ServiceMissing);
  }
  // Each round gets a fresh Host, so exactly one service is refused at a time.
  for (const qb::Guid& refused : {kMemory, kLists, kValues, kRecord4}) {
    Host host;
    host.faults().refused.push_back(refused);
    {
      // The inner braces end the serializer's life before the host is checked, since it keeps the
      // services it did obtain until its destructor runs.
      CMMSerial serial(CallbackOf(host));
      EXPECT_FALSE(serial.IsReady());
      EXPECT_EQ(serial.LastError(), CMMSerial::ServiceMissing);
      HostValue slot{};
      EXPECT_FALSE(serial.EncodeValue(&slot));
      // The constructor's ServiceMissing does not stay: an operation on a serializer that is not
      // ready replaces it with NotReady.
      EXPECT_EQ(serial.LastError(), CMMSerial::NotReady);
      EXPECT_FALSE(serial.ReadDataFile("x"));
      EXPECT_EQ(serial.LastError(), CMMSerial::NotReady);
      EXPECT_FALSE(serial.WriteDataFile("x"));
      EXPECT_EQ(serial.LastError(), CMMSerial::NotReady);
      EXPECT_FALSE(serial.DecodeValue(&slot));
      EXPECT_EQ(serial.LastError(), CMMSerial::NotReady);
    }
    ExpectNothingHeld(host);  // what was obtained before the refusal is released
  }
  Host host;
  host.faults().refused.push_back(kWide);
  {
    CMMSerial serial(CallbackOf(host));
    EXPECT_TRUE(serial.IsReady());
    EXPECT_EQ(serial.LastError(), CMMSerial::NoError);
  }
  ExpectNothingHeld(host);
}

class SerializerOperations : public ::testing::Test {
 protected:
  // Members are destroyed only after this body has run, so the serializer must be reset by hand
  // first; otherwise its service references would still count as held.
  ~SerializerOperations() override {
    serial.reset();
    ExpectNothingHeld(host);
  }

  // Runs `ok`, expects its result and the error it leaves.
  void Expect(bool ok, uint32_t error) {
    // One argument sets both expectations: NoError demands a true result, any other code a false
    // one. The operation has already run as the argument `ok`, so LastError() below is the error
    // it left.
    EXPECT_EQ(ok, error == CMMSerial::NoError);
    EXPECT_EQ(serial->LastError(), error);
  }

  qbtest::ScratchFolder scratch;
  Host host;
  // Members are initialised in declaration order, so host must stay above serial, and scratch
  // above target.
  std::unique_ptr<CMMSerial> serial = std::make_unique<CMMSerial>(CallbackOf(host));
  std::string target = scratch.file("t.qbd");
};

TEST_F(SerializerOperations, EncodeThenDecodeWithoutAFile) {
  ASSERT_TRUE(serial->IsReady());
  HostValue value = qbtest::ListOf(
      host, {host.integer(1), qbtest::PropListOf(host, {{host.symbol("p"), host.rect(1, 2, 3, 4)}}),
             host.record(hostsim::Kind::kRecord64, std::string(64, '\x80'))});
  Expect(serial->EncodeValue(&value), CMMSerial::NoError);
  HostValue decoded{};
  Expect(serial->DecodeValue(&decoded), CMMSerial::NoError);
  EXPECT_TRUE(host.equal(value, decoded));
  // The decoded value is a separate reference that the caller owns, so it is released as well as
  // the original.
  host.release(decoded);
  host.release(value);
  serial->ReleaseBuffer();
  EXPECT_EQ(serial->Block(), nullptr);
}

TEST_F(SerializerOperations, EncodeFailures) {
  HostValue number = host.integer(3);
  HostValue opaque = host.opaque();
  HostValue text = host.string("abc");
  Expect(serial->EncodeValue(nullptr), CMMSerial::BadValue);
  // Puts a block in place, so that the null Block() after the next failure shows that it was
  // dropped.
  Expect(serial->EncodeValue(&number), CMMSerial::NoError);
  // A failed encoding leaves no block behind, so nothing can be written.
  Expect(serial->EncodeValue(&opaque), CMMSerial::BadValue);
  EXPECT_EQ(serial->Block(), nullptr);
  // All services are there; NotReady here means that there is no block to write.
  Expect(serial->WriteDataFile(target.c_str()), CMMSerial::NotReady);
  EXPECT_FALSE(qbtest::FileExists(target));
  host.faults().failAllocAt = 1;
  Expect(serial->EncodeValue(&number), CMMSerial::OutOfMemory);
  EXPECT_EQ(serial->Block(), nullptr);
  // A string whose text the host does not lend cannot be saved faithfully.
  host.faults().failBorrowString = true;
  Expect(serial->EncodeValue(&text), CMMSerial::BadValue);
  host.faults().failBorrowString = false;
  host.release(number);
  host.release(opaque);
  host.release(text);
}

TEST_F(SerializerOperations, WriteFailures) {
  HostValue number = host.integer(3);
  Expect(serial->EncodeValue(&number), CMMSerial::NoError);
  Expect(serial->WriteDataFile(nullptr), CMMSerial::NoFileName);
  Expect(serial->WriteDataFile(scratch.file("missing/t.qbd").c_str()), CMMSerial::OpenFailed);
  // An empty name is tried and cannot be opened, unlike a null one, which gives NoFileName.
  Expect(serial->WriteDataFile(""), CMMSerial::OpenFailed);
  // A name that is there and is not a regular file: refused before anything
  // is opened for writing, and by a load without opening it for long.
  std::filesystem::create_directory(scratch.file("folder"));
  Expect(serial->WriteDataFile(scratch.file("folder").c_str()), CMMSerial::NotAFile);
  EXPECT_FALSE(serial->ReadDataFile(scratch.file("folder").c_str()));
#if !defined(_WIN32)  // Windows opens no folder as a file: OpenFailed
  EXPECT_EQ(serial->LastError(), uint32_t{CMMSerial::NotAFile});
#endif
  // The folder has to go, or the check below that a failed write leaves no names behind would find
  // it.
  std::filesystem::remove(scratch.file("folder"));
  host.faults().failAllocAt = 1;  // the temporary file's name
  Expect(serial->WriteDataFile(target.c_str()), CMMSerial::OutOfMemory);
  EXPECT_TRUE(scratch.names().empty());
  // The fault struck once, so the same call now succeeds. It needs no new EncodeValue, because the
  // block outlived every failed write above.
  Expect(serial->WriteDataFile(target.c_str()), CMMSerial::NoError);
  // After the header come five data bytes: the type byte 01, then 3 as four bytes, lowest first.
  EXPECT_EQ(qbtest::ReadFile(target), DataFile(Hex("01 03 00 00 00")));
  host.release(number);
}

TEST_F(SerializerOperations, ReadAndDecodeFailures) {
  HostValue slot{};
  Expect(serial->ReadDataFile(nullptr), CMMSerial::NoFileName);
  Expect(serial->ReadDataFile(target.c_str()), CMMSerial::OpenFailed);
  Expect(serial->DecodeValue(&slot), CMMSerial::NotReady);
  // There is still no block, yet the answer is BadValue and not NotReady: the null slot is checked
  // first.
  Expect(serial->DecodeValue(nullptr), CMMSerial::BadValue);

  const std::string valid = DataFile(Hex("01 07 00 00 00"));
  qbtest::WriteFile(target, valid);
  Expect(serial->ReadDataFile(target.c_str()), CMMSerial::NoError);
  const uint8_t* block = serial->Block();
  ASSERT_NE(block, nullptr);
  // DataSize() counts the data without the 24-byte header: one type byte and four for the integer.
  EXPECT_EQ(serial->DataSize(), 5u);

  // Refused by the header: the block read before stays.
  struct Row {
    const char* rule;
    std::string bytes;
    uint32_t error;
  };
  std::string badMagic = valid;
  badMagic[0] = 'M';
  // Starting from the valid 29 bytes (24 + 5), "short" cuts into the header at 20, and the last
  // row keeps 28, so dataSize still says 5 with only 4 bytes following.
  const Row header[] = {
      {"short", valid.substr(0, 20), CMMSerial::BadFile},
      {"magic", badMagic, CMMSerial::BadFile},
      {"version", DataFile(Hex("01 07 00 00 00"), 257), CMMSerial::BadVersion},
      {"dataSize past the end", valid.substr(0, valid.size() - 1), CMMSerial::BadFile},
  };
  for (const Row& row : header) {
    SCOPED_TRACE(row.rule);
    qbtest::WriteFile(target, row.bytes);
    Expect(serial->ReadDataFile(target.c_str()), row.error);
    EXPECT_EQ(serial->Block(), block);
  }
  // The file on disk is now a refused one; the 7 comes from the block of the first good read.
  Expect(serial->DecodeValue(&slot), CMMSerial::NoError);
  EXPECT_EQ(host.toInt(slot), 7);
  host.release(slot);

  // Refused after the whole read (damaged data, no memory): no block is left.
  std::string badCrc = valid;
  // Offset 24 is the first data byte, just behind the header. Changing it leaves the header valid,
  // so the damage shows only once the data is read and its checksum compared.
  badCrc[24] = 0x00;
  qbtest::WriteFile(target, badCrc);
  Expect(serial->ReadDataFile(target.c_str()), CMMSerial::BadFile);
  EXPECT_EQ(serial->Block(), nullptr);
  qbtest::WriteFile(target, valid);
  host.faults().failAllocAt = 1;
  Expect(serial->ReadDataFile(target.c_str()), CMMSerial::OutOfMemory);
  EXPECT_EQ(serial->Block(), nullptr);

  // Read whole, but not decoded.
  qbtest::WriteFile(target, DataFile(Hex("01 07 00 00 00"), 256, 1));
  Expect(serial->ReadDataFile(target.c_str()), CMMSerial::NoError);
  // The data is the same good integer; only the last argument to DataFile differs, and that is
  // accepted by reading but refused by decoding.
  Expect(serial->DecodeValue(&slot), CMMSerial::FlaggedData);
  // A list that announces two elements but holds one, the integer 7. The checksum fits these
  // bytes, so only decoding notices that the second is missing.
  qbtest::WriteFile(target, DataFile(Hex("07 02 00 00 00 01 07 00 00 00")));
  Expect(serial->ReadDataFile(target.c_str()), CMMSerial::NoError);
  Expect(serial->DecodeValue(&slot), CMMSerial::BadFile);
  // A failed decode hands out nothing, not even the element it had read, so there is nothing to
  // release here.
  EXPECT_TRUE(qb::IsVoid(slot));
}

}  // namespace
