#include "app/startup/entry.hpp"

int main(int argc, char** argv) { pellora::app::run_session_cli_or_app(argc, argv); }
