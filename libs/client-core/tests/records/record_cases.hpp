#pragma once
// Table-driven checks of a record's JSON form: each case is an input text and what must come
// out of it, either the record written back (reading succeeded) or the reader's error text.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "quorvelle/json/json.hpp"

namespace quorvelle::core::testing {

struct Case {
  std::string_view input;
  std::string_view expect;  // the written form, or the error text
};

enum class From { text, value };

template <class T>
[[nodiscard]] std::expected<T, json::Error> read_as(std::string_view input, From from) {
  if (from == From::text) return json::from_text<T>(input);
  // Arguments arrive already parsed by a lenient parser: a repeated key keeps its last value.
  auto v = json::Value::parse(input, nullptr, false);
  if (v.is_discarded()) return std::unexpected(json::Error{"not JSON"});
  return json::from_value<T>(v);
}

template <class T>
std::string outcome(std::string_view input, From from = From::text) {
  auto r = read_as<T>(input, from);
  return r ? json::to_text(*r) : r.error().message;
}

template <class T>
void expect_cases(std::initializer_list<Case> cases, From from = From::text) {
  for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.input, from), c.expect) << "input: " << c.input;
}

template <class T>
std::string error_of(std::string_view input, From from = From::text) {
  auto r = read_as<T>(input, from);
  EXPECT_FALSE(r.has_value()) << "read: " << input;
  return r ? std::string() : r.error().message;
}

}  // namespace quorvelle::core::testing
