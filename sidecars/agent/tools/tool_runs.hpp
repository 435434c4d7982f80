/*
 * Declares the functions the tool table points to. They share the signature of ToolSpec's run
 * member, so the table can hold them as plain function pointers; a new tool needs its declaration
 * here and its entry there.
 */
#pragma once

#include "tools/tool.hpp"

namespace pellora::agent {

// One function per tool, each in its own file.
ToolOutcome run_bash_tool(const nlohmann::json& args, ToolContext& context);
ToolOutcome run_read_tool(const nlohmann::json& args, ToolContext& context);
ToolOutcome run_look_tool(const nlohmann::json& args, ToolContext& context);
ToolOutcome run_write_tool(const nlohmann::json& args, ToolContext& context);
ToolOutcome run_edit_tool(const nlohmann::json& args, ToolContext& context);
ToolOutcome run_pellora_tool(const nlohmann::json& args, ToolContext& context);
ToolOutcome run_web_fetch_tool(const nlohmann::json& args, ToolContext& context);
ToolOutcome run_task_tool(const nlohmann::json& args, ToolContext& context);
ToolOutcome run_wait_tool(const nlohmann::json& args, ToolContext& context);

}  // namespace pellora::agent
