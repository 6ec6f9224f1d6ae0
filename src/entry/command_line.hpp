#pragma once
// The few arguments the shell answers by itself, without a display, a bus or a server: --help and --version.
// Every other argument is left alone (a second launch hands them to the running instance, which ignores
// them).
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace command_line {

enum class Answer { Help, Version };

// The first of "--help", "-h" or "--version" among the arguments after the program's name, up to a "--".
std::optional<Answer> answer_for(std::span<const std::string_view> args);

// What is printed for the answer, on standard output.
std::string text(Answer answer);

}  // namespace command_line
