# install_desktop_entry EXECUTABLE [ICON]
# Makes the program the handler of pellora:// links for this user: writes
# com.pellora.app.desktop into $XDG_DATA_HOME/applications and makes it the
# default x-scheme-handler/pellora in $XDG_CONFIG_HOME/mimeapps.list. The
# icon the build rendered beside the executable (resources/icons/hicolor)
# goes into the user's hicolor theme under the entry's icon name.
install_desktop_entry() {
  local exe=$1 icon=${2:-com.pellora.app}
  local root; root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local data=${XDG_DATA_HOME:-$HOME/.local/share}
  local apps=$data/applications
  local entry=$apps/com.pellora.app.desktop
  install_icon "$(dirname "$exe")/resources/icons/hicolor" "$data/icons/hicolor"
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

# install_icon FROM TO: copies the rendered sizes of the theme folder FROM
# into the theme folder TO. Desktops notice a theme change by its folder's
# time, or by its cache when it has one.
install_icon() {
  local from=$1 to=$2
  [[ -d $from ]] || { echo "desktop-entry: no icon at $from" >&2; return 0; }
  # Only sizes rendered since they were last copied: on a busy machine each
  # copy's processes cost a noticeable part of a second run's start.
  local file rel copied=""
  while IFS= read -r file; do
    rel=${file#"$from"/}
    [[ $to/$rel -nt $file ]] && continue
    [[ -d $to/${rel%/*} ]] || mkdir -p "$to/${rel%/*}"
    cp "$file" "$to/$rel.tmp" && mv "$to/$rel.tmp" "$to/$rel"
    copied=1
  done < <(find "$from" -type f -name 'com.pellora.app.*')
  [[ -n $copied ]] || return 0
  touch "$to"
  if [[ -f $to/icon-theme.cache ]] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t "$to" 2>/dev/null || true
  fi
}
