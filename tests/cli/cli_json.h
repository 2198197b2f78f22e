// The JSON that sabrel-cli writes, parsed for the tests: a failure names what did not parse.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace cli_test {

using Json = nlohmann::json;

inline Json ParseJson(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& failure) {
    ADD_FAILURE() << "not JSON (" << failure.what() << "):\n" << text;
    return Json::object();
  }
}

}  // namespace cli_test
