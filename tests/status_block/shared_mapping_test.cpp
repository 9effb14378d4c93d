// The shared block the panel and the driver meet in: made with a descriptor
// that lets the desktop's ordinary programs in, and opened or created in one
// step, so that programs that start at once share one block.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "status_block/shared_mapping.h"
#include "platform/unique_handle.h"

namespace {

std::string UniqueName(const char* what) {
  static std::atomic<int> serial{0};
  return std::string("Local\\OrviSharedBlockTest-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(serial++);
}

// The descriptor a kernel object carries, as text: its DACL and its label.
std::string DescriptorOf(HANDLE object) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return "(unreadable)";
  }
  char* text = nullptr;
  std::string result = "(not convertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, what, &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

std::string ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  orvi::UniqueHandle owned(token);
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  if (!GetTokenInformation(token, TokenUser, buffer, size, &size)) return {};
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return {};
  std::string sid = text;
  LocalFree(text);
  return sid;
}

TEST(SharedBlockTest, ANewBlockLetsThisUserAndNobodyElseInAtMediumIntegrity) {
  const std::string user = ProcessUserSid();
  ASSERT_FALSE(user.empty());
  const std::string sddl = orvi::SharedBlockSddl();
  // The shell here runs as this user too: one entry, protected from
  // inheritance, and the label that keeps it writable from medium integrity.
  EXPECT_EQ(sddl, "D:P(A;;GA;;;" + user + ")S:(ML;;NW;;;ME)");

  orvi::SharedBlock block;
  ASSERT_TRUE(orvi::OpenOrCreateSharedBlock(UniqueName("descriptor"), 340, block));
  EXPECT_TRUE(block.created);
  const std::string set = DescriptorOf(block.map.get());
  SCOPED_TRACE(set);
  // What the object carries: the DACL with the user's entry only (GA is stored
  // as the section's own rights), protected, and the medium label.
  EXPECT_EQ(set.rfind("D:P(A;;", 0), 0u);
  EXPECT_NE(set.find(";;;" + user + ")"), std::string::npos);
  EXPECT_EQ(set.find(")(A;"), std::string::npos) << "one entry only";
  // Wine keeps no integrity label on a section (it returns none); Windows
  // keeps the one asked for above.
  const size_t label = set.find("S:");
  if (label != std::string::npos) {
    EXPECT_EQ(set.substr(label), "S:(ML;;NW;;;ME)");
  }
}

TEST(SharedBlockTest, OpeningFindsTheBlockMadeBeforeAndItsBytes) {
  const std::string name = UniqueName("open");
  orvi::SharedBlock first;
  ASSERT_TRUE(orvi::OpenOrCreateSharedBlock(name, 340, first));
  ASSERT_TRUE(first.created);
  first.view.as<volatile DWORD>()[0] = 0x20130107;

  orvi::SharedBlock second;
  ASSERT_TRUE(orvi::OpenOrCreateSharedBlock(name, 340, second));
  EXPECT_FALSE(second.created);
  EXPECT_EQ(second.view.as<volatile DWORD>()[0], 0x20130107u);
}

TEST(SharedBlockTest, WhatExistsUnderTheNameIsTakenOnlyWhenItHoldsTheBlock) {
  struct Case {
    const char* what;
    const char* sddl;  // of the mapping someone else made; null: default security
    DWORD size;
    bool opened;
  };
  const Case cases[] = {
      {"made with default security", nullptr, 4096, true},
      {"granting read and write only", "D:P(A;;0x6;;;WD)", 4096, true},
      {"larger than the block", nullptr, 65536, true},
      {"granting nothing", "D:P", 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = UniqueName("foreign");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (c.sddl) {
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    orvi::UniqueHandle foreign(
        CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, c.size, name.c_str()));
    if (descriptor) LocalFree(descriptor);
    ASSERT_TRUE(foreign);

    orvi::SharedBlock block;
    EXPECT_EQ(orvi::OpenOrCreateSharedBlock(name, 340, block), c.opened);
    EXPECT_FALSE(block.created);
    EXPECT_EQ(static_cast<bool>(block.view), c.opened);
  }
}

// Programs that start at once: every one ends up on the same block, and
// exactly one of them made it (and may zero it and load its settings).
TEST(SharedBlockTest, ManyThatStartAtOnceShareOneBlockAndOneMadeIt) {
  constexpr int kRounds = 50;
  constexpr int kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = UniqueName("race");
    orvi::UniqueHandle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(go);
    std::vector<orvi::SharedBlock> blocks(kThreads);
    std::vector<bool> ok(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        WaitForSingleObject(go.get(), INFINITE);
        ok[i] = orvi::OpenOrCreateSharedBlock(name, 340, blocks[i]);
      });
    }
    SetEvent(go.get());
    for (std::thread& t : threads) t.join();
    int made = 0;
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(ok[i]) << "thread " << i;
      made += blocks[i].created ? 1 : 0;
    }
    EXPECT_EQ(made, 1);
    // One block: what one writes, every other reads.
    blocks[0].view.as<volatile DWORD>()[1] = static_cast<DWORD>(round + 1);
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(blocks[i].view.as<volatile DWORD>()[1], static_cast<DWORD>(round + 1));
  }
}

}  // namespace
