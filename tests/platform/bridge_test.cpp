#include "platform/webview/bridge.hpp"

#include <gtest/gtest.h>

namespace korvinta::platform {
namespace {

TEST(BridgeMessage, ReadsCallsOfThePage) {
  auto call = parse_bridge_message(R"({"kind":"invoke","cmd":"probe_media","args":{"path":"/a.mp4"}})");
  ASSERT_TRUE(call) << call.error();
  const auto& invoke = std::get<InvokeMessage>(*call);
  EXPECT_EQ(invoke.cmd, "probe_media");
  EXPECT_EQ((*invoke.args)["path"], "/a.mp4");

  auto no_args = parse_bridge_message(R"({"kind":"invoke","cmd":"pause_job"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(std::get<InvokeMessage>(*no_args).args->is_object());

  auto bytes = parse_bridge_message(R"({"kind":"invoke","cmd":"x","bytes":true})");
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(std::get<InvokeMessage>(*bytes).args.has_value());

  auto dialog = parse_bridge_message(
      R"({"kind":"dialog","options":{"title":"选择视频","directory":false,"multiple":false,
          "filters":[{"name":"视频","extensions":["mp4","mkv"]}]}})");
  ASSERT_TRUE(dialog) << dialog.error();
  EXPECT_EQ(std::get<DialogMessage>(*dialog).filters.at(0).extensions.at(1), "mkv");

  auto resize = parse_bridge_message(R"({"kind":"window","op":"startResizeDragging","edge":"NorthWest"})");
  ASSERT_TRUE(resize);
  EXPECT_EQ(std::get<WindowMessage>(*resize).edge, ResizeEdge::kNorthWest);

  auto confirm = parse_bridge_message(R"({"kind":"window","op":"confirmClose"})");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(std::get<WindowMessage>(*confirm).op, WindowOp::kConfirmClose);
}

TEST(BridgeMessage, RefusesMalformedCallsWithAChineseText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"not json", "无法读取调用：不是有效的 JSON"},
      {"[1]", "无法读取调用：调用必须是一个 JSON 对象"},
      {R"({"kind":"invoke"})", "无法读取调用：缺少命令名"},
      {R"({"kind":"invoke","cmd":""})", "无法读取调用：缺少命令名"},
      {R"({"kind":"invoke","cmd":"x","args":"a"})", "命令 x 的参数必须是一个 JSON 对象"},
      {R"({"kind":"invoke","cmd":"x","args":null})", "命令 x 的参数必须是一个 JSON 对象"},
      {R"({"kind":"window","op":"setTitle"})", "不允许的窗口操作：setTitle"},
      {R"({"kind":"window","op":"startResizeDragging","edge":"Up"})", "无效的窗口边缘：Up"},
      {R"({"kind":"dialog","options":{"filters":"*.mp4"}})", "无法读取文件对话框的选项"},
      {R"({"kind":"plugin:fs|read"})", "无法读取调用：未知的调用类型"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(BridgeEnvelope, WrapsAnswersAndEvents) {
  EXPECT_EQ(resolve_envelope("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(reject_envelope(R"({"code":"X","message":"m"})"), R"({"ok":false,"error":{"code":"X","message":"m"}})");
  EXPECT_EQ(reject_text_envelope("已取消"), R"({"ok":false,"error":"已取消"})");
  EXPECT_EQ(event_script("job-progress", R"({"phase":"export"})"),
            R"(window.__KORVINTA__&&window.__KORVINTA__.__deliver("job-progress",{"phase":"export"});)");
  const std::string script = bridge_script("http://127.0.0.1:1/t\"ok");
  EXPECT_NE(script.find(R"("http://127.0.0.1:1/t\"ok")"), std::string::npos);
  EXPECT_NE(script.find("handlers.korvinta;"), std::string::npos);
  for (const char* placeholder : {"@HANDLER@", "@ASSET_BASE@", "@RESIZED@"}) {
    EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(script.find(kWindowResizedEvent), std::string::npos);
}

TEST(BridgePolicy, AllowsScriptsOnlyFromTheApp) {
  const std::string csp = content_security_policy("http://127.0.0.1:5");
  EXPECT_NE(csp.find("script-src 'self' korvinta://localhost;"), std::string::npos);
  EXPECT_NE(csp.find("media-src 'self' korvinta://localhost blob: http://127.0.0.1:5"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace korvinta::platform
