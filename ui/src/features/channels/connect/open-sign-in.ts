// Opens a platform's sign-in page in the system browser, but only an https
// address on a known sign-in host: the address comes from the backend and
// must not become a way to open anything else on this computer.
import { invoke, isDesktopApp } from "../../../api/ipc";
import { openableSignInAddress } from "../authorize-address";

export async function openSignInPage(address: string | null | undefined): Promise<boolean> {
  const url = address ? openableSignInAddress(address) : null;
  if (!url) return false;
  if (!isDesktopApp()) {
    window.open(url.href, "_blank", "noopener");
    return true;
  }
  try {
    await invoke("plugin:opener|open_url", { url: url.href });
    return true;
  } catch {
    return false;
  }
}
