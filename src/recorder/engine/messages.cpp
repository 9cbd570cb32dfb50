/*
 * Turns a RecordingStatus into its kind key, its tray line and tooltip, and a JSON object. The
 * JSON's extra fields depend on the kind, and kind_name supplies its "kind" field. Each switch has
 * a fallback after it that matches Idle.
 */
#include "recorder/engine/messages.h"

namespace recorder {

const char* kind_name(RecordingStatus::Kind kind) {
  switch (kind) {
    case RecordingStatus::Kind::Idle: return "idle";
    case RecordingStatus::Kind::Game: return "game";
    case RecordingStatus::Kind::WaitingChoice: return "waiting_choice";
    case RecordingStatus::Kind::Desktop: return "desktop";
  }
  // This is reached only for a value outside the four enumerators, and it falls back to the idle
  // key.
  return "idle";
}

std::string status_text(const RecordingStatus& status) {
  switch (status.kind) {
    case RecordingStatus::Kind::Idle: return "空闲：等待游戏启动";
    case RecordingStatus::Kind::Game: return "● 正在录制游戏：" + status.game;
    case RecordingStatus::Kind::WaitingChoice: return "❚❚ 已暂停，等待选择（" + status.game + " 已退出）";
    case RecordingStatus::Kind::Desktop: return "● 正在录制桌面（" + status.from_game + " 所在屏幕）";
  }
  // This has the same fallback as kind_name: a kind outside the enumerators shows the idle text.
  return "空闲：等待游戏启动";
}

std::string status_tooltip(const RecordingStatus& status) { return "Ravlo - " + status_text(status); }

nlohmann::ordered_json status_to_json(const RecordingStatus& status) {
  // Starting from an explicit object keeps Idle as {"kind":"idle"} rather than a null.
  // ordered_json keeps "kind" first because it is inserted first.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["kind"] = kind_name(status.kind);
  switch (status.kind) {
    case RecordingStatus::Kind::Idle: break;
    case RecordingStatus::Kind::Game:
    // Both kinds write only "game". from_game and monitor_name are left out even when they are
    // set, so each payload carries just the fields its kind uses.
    case RecordingStatus::Kind::WaitingChoice: json["game"] = status.game; break;
    case RecordingStatus::Kind::Desktop:
      json["from_game"] = status.from_game;
      json["monitor_name"] = status.monitor_name;
      break;
  }
  return json;
}

}  // namespace recorder
