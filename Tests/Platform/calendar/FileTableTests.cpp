#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Platform/calendar/FileTable.h"

namespace orvane::platform {
namespace {

ReadFile fileWith(std::string name, std::vector<std::string> titles, std::string link = {}) {
  ReadFile f;
  f.name = std::move(name);
  f.link = std::move(link);
  f.readable = true;
  f.key = 7;
  double start = 1000;
  for (std::string& title : titles) {
    ReadEvent e;
    e.title = std::move(title);
    e.start = start;
    e.end = start += 600;
    f.events.push_back(std::move(e));
  }
  return f;
}

std::vector<std::string> namesInOrder(FileTable& table) {
  std::vector<std::string> out;
  for (FileTable::Ref r : table.inNameOrder()) out.emplace_back(table.nameOf(r));
  return out;
}

// Names come in every way a folder delivers them (one by one, many at once, removed and made
// again); every one is found, a record keeps its place, and the order is by name.
TEST(FileTable, FindsEveryNameInEveryOrderOfArrival) {
  struct Case {
    const char* how;
    std::size_t count;
    bool bulk;       // add() and one sort, as a scan does
    bool removeOdd;  // then every odd name goes and comes back
  } cases[] = {
      {"a few one by one", 5, false, false},
      {"past the unsorted tail", FileTable::kUnsortedNames * 3 + 7, false, false},
      {"many at once", 5000, true, false},
      {"one by one, half removed and back", 1000, false, true},
      {"at once, half removed and back", 1000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    FileTable table;
    std::map<std::string, FileTable::Ref> refs;
    for (std::size_t i = 0; i < c.count; ++i) {
      // Not in name order: the folder lists them as it likes.
      std::string name = "e" + std::to_string((i * 7919) % c.count) + ".ics";
      FileTable::Ref r = c.bulk ? table.add(name) : table.place(name);
      ASSERT_TRUE(table.fill(r, fileWith(name, {"title of " + name})));
      refs[name] = r;
    }
    if (c.bulk) table.sortNames();
    if (c.removeOdd) {
      std::size_t i = 0;
      for (auto& [name, r] : refs)
        if (i++ % 2) table.remove(r);
      i = 0;
      for (auto& [name, r] : refs) {
        if (i++ % 2 == 0) continue;
        r = table.place(name);
        ASSERT_TRUE(table.fill(r, fileWith(name, {"title of " + name})));
      }
    }
    for (const auto& [name, r] : refs) {
      ASSERT_EQ(table.find(name), r) << name;
      EXPECT_EQ(table.nameOf(r), name);
      EXPECT_EQ(table.text(table[r].event(0).title), "title of " + name);
    }
    EXPECT_EQ(table.find("missing.ics"), FileTable::none);
    std::vector<std::string> names = namesInOrder(table);
    EXPECT_EQ(names.size(), refs.size());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
}

// A file whose texts find no room is kept whole or not at all: never with its link target
// dropped (a write would then go to the link itself) or its titles blank.
TEST(FileTable, AFileWhoseTextsFindNoRoomIsUnreadableNeverHalfKept) {
  struct Case {
    const char* what;
    ReadFile file;
    bool fits;
  };
  std::string longTitle(300, 't');
  std::string target = "/calendars/other/" + std::string(200, 'x') + ".ics";
  Case cases[] = {
      {"plain", fileWith("a.ics", {"Standup"}), true},
      {"through a link", fileWith("b.ics", {"Standup"}, "/calendars/other/b.ics"), true},
      {"link target too long", fileWith("c.ics", {"Standup"}, target), false},
      {"title too long", fileWith("d.ics", {longTitle}), false},
      {"second title too long", fileWith("e.ics", {"Standup", longTitle}, "/calendars/other/e.ics"), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileTable table(200);
    std::string link = c.file.link;
    FileTable::Ref r = table.place(c.file.name);
    std::size_t events = c.file.events.size();
    EXPECT_EQ(table.fill(r, std::move(c.file)), c.fits);
    const FileEntry& f = table[r];
    if (c.fits) {
      EXPECT_TRUE(f.readable);
      EXPECT_EQ(f.eventCount(), events);
      EXPECT_EQ(table.text(f.link()), link);
    } else {
      EXPECT_FALSE(f.readable);
      EXPECT_EQ(f.eventCount(), 0u);
      EXPECT_EQ(f.link(), kNoText);
    }
  }
}

// Reading files again and removing them never rewrites the texts behind the caller's back (a
// caller between two changes may hold views of them); compact() does, when asked, and keeps
// every text.
TEST(FileTable, CompactsOnlyWhenAskedAndKeepsEveryText) {
  FileTable table;
  FileTable::Ref kept = table.place("kept.ics");
  ASSERT_TRUE(table.fill(kept, fileWith("kept.ics", {"Kept"})));
  std::size_t grown = table.textBytes();
  for (int round = 0; round < 200; ++round) {
    std::string churn = "churn" + std::to_string(round % 3) + ".ics";
    FileTable::Ref r = table.place(churn);
    ASSERT_TRUE(table.fill(r, fileWith(churn, {std::string(500, char('a' + round % 26))})));
    if (round % 5 == 0) table.remove(r);
    ASSERT_GT(table.textBytes(), grown) << "rewritten in round " << round;
    grown = table.textBytes();
  }
  table.compact();
  EXPECT_LT(table.textBytes(), grown / 4);
  EXPECT_EQ(table.nameOf(kept), "kept.ics");
  EXPECT_EQ(table.text(table[kept].event(0).title), "Kept");
  EXPECT_EQ(table.find("kept.ics"), kept);
  for (int i = 0; i < 3; ++i) {
    std::string churn = "churn" + std::to_string(i) + ".ics";
    FileTable::Ref r = table.find(churn);
    if (r == FileTable::none) continue;
    EXPECT_EQ(table.text(table[r].event(0).title).size(), 500u);
  }
}

}  // namespace
}  // namespace orvane::platform
