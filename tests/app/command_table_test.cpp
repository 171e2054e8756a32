// The command table is what the web interface and the core agree on. The fixture lists, for each
// of the 132 commands in declaration order: name, mode, managed values, JSON arguments
// (key:kind[:optional][:record type]), upload header, reply kind and owning subsystem.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "lib/bridge.hpp"
#include "quorvelle/testsupport/vectors.hpp"

namespace quorvelle::app {
namespace {

// These names are the spelling used in the fixture. A kind added without a case here yields "?"
// and so fails the comparison.
std::string_view kind_name(ArgKind k) {
  switch (k) {
    case ArgKind::text: return "text";
    case ArgKind::uuid: return "uuid";
    case ArgKind::boolean: return "boolean";
    case ArgKind::u32: return "u32";
    case ArgKind::i32: return "i32";
    case ArgKind::i64: return "i64";
    case ArgKind::text_list: return "text_list";
    case ArgKind::uuid_list: return "uuid_list";
    case ArgKind::u8_list: return "u8_list";
    case ArgKind::text_map: return "text_map";
    case ArgKind::record: return "record";
  }
  return "?";
}

std::string_view managed_name(Managed m) {
  switch (m) {
    case Managed::app: return "app";
    case Managed::core: return "core";
    case Managed::pending: return "pending";
    case Managed::server: return "server";
  }
  return "?";
}

// Renders an entry as one fixture line. An optional record argument named filter becomes
// filter:record:optional: followed by its record type.
std::string describe(const CommandSpec& s) {
  std::string state, args;
  for (auto m : s.state) state += (state.empty() ? "" : ",") + std::string(managed_name(m));
  for (const auto& a : s.args) {
    if (!args.empty()) args += ";";
    args += std::string(a.key) + ":" + std::string(kind_name(a.kind));
    if (a.optional) args += ":optional";
    if (!a.record_name.empty()) args += ":" + std::string(a.record_name);
  }
  // Seven columns, with the tabs written even around empty values, so a command without an upload
  // header has two tabs in a row.
  return std::string(s.name) + "\t" + (s.mode == Mode::sync ? "sync" : "async") + "\t" + state + "\t" + args + "\t" +
         std::string(s.raw_header) + "\t" + (s.reply == ReplyKind::bytes ? "bytes" : "json") + "\t" +
         std::to_string(s.owner);
}

// Compares by position: a command inserted in the middle shifts the ones after it and makes them
// fail as well.
TEST(CommandTable, MatchesTheAgreedList) {
  std::istringstream expected(testsupport::read_file(testsupport::source_dir() / "tests/app/data/command_table.tsv"));
  const auto& table = command_table();
  std::string line;
  std::size_t i = 0;
  while (std::getline(expected, line)) {
    // Must stop the test, since the next line indexes the table.
    ASSERT_LT(i, table.size()) << "missing command: " << line;
    EXPECT_EQ(describe(table[i]), line);
    ++i;
  }
  EXPECT_EQ(i, table.size()) << "the table has commands the list does not";
}

TEST(CommandTable, NamesAreUniqueAndShapesConsistent) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& s : command_table()) {
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    if (s.mode == Mode::sync) ++sync;
    // An upload takes no JSON argument.
    if (s.has_raw_body()) {
      EXPECT_TRUE(s.args.empty()) << s.name;
    }
    // Compares addresses, so the lookup has to return the table's own entry.
    EXPECT_EQ(find_command(s.name), &s);
  }
  // Has to be updated together with the fixture when a synchronous command is added or removed.
  EXPECT_EQ(sync, 6);
  EXPECT_EQ(find_command("Send_message"), nullptr);
}

}  // namespace
}  // namespace quorvelle::app
