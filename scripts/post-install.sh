#!/usr/bin/env bash
# Refreshes the desktop's caches for an installed Tavelin (MIME database, desktop entries, icon
# cache), each only where its tool is present. Usage: post-install.sh <installed prefix>
set -euo pipefail
root=${1:?installed prefix}
if command -v update-mime-database >/dev/null && [ -d "$root/share/mime" ]; then
  update-mime-database "$root/share/mime"
fi
if command -v update-desktop-database >/dev/null && [ -d "$root/share/applications" ]; then
  update-desktop-database -q "$root/share/applications"
fi
if command -v gtk-update-icon-cache >/dev/null && [ -d "$root/share/icons/hicolor" ]; then
  gtk-update-icon-cache -q -f -t "$root/share/icons/hicolor" || true
fi
