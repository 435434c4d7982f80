#pragma once

namespace pellora::agent {

// `pellora-agent login`: signs the person in to a subscription service for
// the shell. Reads {"t":"init_login","provider",…} first, then runs the
// row's OAuth flow, showing addresses and codes through "login" lines and
// storing the credential it obtains through the shell's credential
// requests; ends with {"t":"login","kind":"done"}, with "fatal" when it
// can't, or quietly on "login_cancel" and at the end of its input.
int run_login_mode();

}  // namespace pellora::agent
