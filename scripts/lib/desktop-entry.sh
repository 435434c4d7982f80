# install_desktop_entry EXECUTABLE [ICON]
# Makes the program the handler of pellora:// links for this user: writes
# com.pellora.app.desktop into $XDG_DATA_HOME/applications and makes it the
# default x-scheme-handler/pellora in $XDG_CONFIG_HOME/mimeapps.list.
install_desktop_entry() {
  local exe=$1 icon=${2:-pellora}
  local root; root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
  local entry=$apps/com.pellora.app.desktop
  mkdir -p "$apps"
  # Desktop entries quote arguments with double quotes; a path with blanks
  # must stay one argument.
  local quoted=\"${exe//\"/\\\"}\"
  sed -e "s|@EXEC@|${quoted//|/\\|}|" -e "s|@ICON@|${icon//|/\\|}|" \
    "$root/packaging/linux/com.pellora.app.desktop.in" > "$entry.tmp" && mv "$entry.tmp" "$entry"
  if command -v xdg-mime >/dev/null; then
    xdg-mime default com.pellora.app.desktop x-scheme-handler/pellora
  else
    local list=${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list
    mkdir -p "$(dirname "$list")"
    [[ -f $list ]] || printf '[Default Applications]\n' > "$list"
    if grep -q '^x-scheme-handler/pellora=' "$list"; then
      sed -i 's|^x-scheme-handler/pellora=.*|x-scheme-handler/pellora=com.pellora.app.desktop|' "$list"
    elif grep -q '^\[Default Applications\]' "$list"; then
      sed -i '/^\[Default Applications\]/a x-scheme-handler/pellora=com.pellora.app.desktop' "$list"
    else
      printf '[Default Applications]\nx-scheme-handler/pellora=com.pellora.app.desktop\n' >> "$list"
    fi
  fi
  command -v update-desktop-database >/dev/null && update-desktop-database "$apps" 2>/dev/null || true
}
