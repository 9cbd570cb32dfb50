/*
 * Holds a one-shot answer callback: resolve or reject calls it once, and destruction without an
 * answer rejects.
 */
#include "framework/app.h"

#include <fmt/format.h>

namespace framework {

Responder::Responder(std::function<void(bool ok, std::string text)> answer) : answer_(std::move(answer)) {}

Responder::~Responder() {
  if (answer_) reject("command was dropped without an answer");
}

void Responder::resolve(std::string json_text) {
  if (!answer_) return;
  // Cleared before calling, so a nested call or the destructor finds nothing and never answers
  // twice.
  auto answer = std::move(answer_);
  answer_ = nullptr;
  answer(true, std::move(json_text));
}

void Responder::reject(std::string error_text) {
  if (!answer_) return;
  auto answer = std::move(answer_);
  answer_ = nullptr;
  answer(false, std::move(error_text));
}

}  // namespace framework
