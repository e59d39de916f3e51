/*
 * Checks the control messages in both directions. Parse turns a text into a variant whose index
 * tells which message was read, with index 0 for whatever it does not accept. Ended and Refused
 * are compared with whole JSON strings, so key order and spacing count too.
 */
#include "web/control.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ControlMessages, ReadsResizeAndVisibilityAndNothingElse) {
  struct Case {
    std::string text;
    int kind;  // the variant's index: 0 none, 1 resize, 2 visibility
    int columns = 0;
    int rows = 0;
  };
  // One bad or absent size voids the whole resize: 0 is accepted, while -1, 80.5 and 100000 are
  // not.
  const Case cases[] = {
      {R"({"type":"resize","cols":80,"rows":25})", 1, 80, 25},
      {R"({"rows":0,"type":"resize","cols":0})", 1, 0, 0},
      {R"({"type":"resize","cols":80})", 0},
      {R"({"type":"resize","cols":-1,"rows":25})", 0},
      {R"({"type":"resize","cols":80.5,"rows":25})", 0},
      {R"({"type":"resize","cols":"80","rows":25})", 0},
      {R"({"type":"resize","cols":100000,"rows":25})", 0},
      {R"({"type":"visibility","visible":false})", 2},
      {R"({"type":"visibility","visible":1})", 0},
      {R"({"type":"exec","command":"sh"})", 0},
      {R"(["resize",80,25])", 0},
      {R"({"type":"resize","cols":80,"rows":25)", 0},
      {"", 0},
      {std::string(2000, '['), 0},
  };
  for (const Case& c : cases) {
    const control::Message message = control::Parse(c.text);
    EXPECT_EQ(static_cast<int>(message.index()), c.kind) << c.text;
    // Null for the other kinds, so their default sizes are not compared.
    if (const auto* resize = std::get_if<control::Resize>(&message)) {
      EXPECT_EQ(resize->columns, c.columns);
      EXPECT_EQ(resize->rows, c.rows);
    }
  }
  // The table checks a visibility message by its index alone; its value is checked here.
  EXPECT_FALSE(std::get<control::Visibility>(control::Parse(R"({"type":"visibility","visible":false})")).visible);
}

TEST(ControlMessages, TheServersMessagesAreJson) {
  EXPECT_EQ(control::Ended("normal end", ""), R"({"how":"normal end","type":"ended"})");
  EXPECT_EQ(control::Ended("normal end", "https://example.org/done?cc=1"),
            R"({"complete_url":"https://example.org/done?cc=1","how":"normal end","type":"ended"})");
  // A lone byte 0xff is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(control::Refused("subject", "Already \"Has\"\xff"),
            "{\"reason\":\"subject\",\"text\":\"Already \\\"Has\\\"\xef\xbf\xbd\",\"type\":\"refused\"}");
}

}  // namespace
