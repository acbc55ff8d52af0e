#!/usr/bin/env bash
# The widget extension ships beside the app but shares no code with it and never runs the
# script host: no app library among its link targets, no app or script-engine symbol inside,
# no script engine among its shared libraries.
#   check_quillet_link.sh QUILLET_EXECUTABLE LINK_TARGETS_FILE
set -euo pipefail
exe=$1 targets=$2
fail=0

if ! grep -qx platform_widgetkit "$targets"; then
  echo "link target list looks wrong (no platform_widgetkit):"; cat "$targets"; exit 1
fi
if bad=$(grep -E '^(orvo_|platform_script$|platform_ui$|mozjs|PkgConfig::MOZJS)' "$targets"); then
  echo "quillet links app or script-host targets:"; echo "$bad"; fail=1
fi

defined=$(nm -C --defined-only "$exe")
all=$(nm -C "$exe")
# Every symbol of the system's namespace must be the widget's own.
bad=$(grep -P 'orvo::(?!widget::)' <<<"$defined" || true)
if [ -n "$bad" ]; then
  echo "quillet holds app code:"; echo "$bad"; fail=1
fi
bad=$(grep -E ' (JS_[A-Za-z]|js::|JS::)' <<<"$all" || true)
if [ -n "$bad" ]; then
  echo "quillet holds or calls the script engine:"; echo "$bad"; fail=1
fi
bad=$(ldd "$exe" | grep -Ei 'mozjs|libSDL' || true)
if [ -n "$bad" ]; then
  echo "quillet loads the script engine or the app's window library:"; echo "$bad"; fail=1
fi
# The check itself must see the widget's code, or it proves nothing.
if ! grep -q 'orvo::widget::Lock_Screen_Widget' <<<"$defined"; then
  echo "no widget symbols found in $exe: cannot check"; fail=1
fi
[ $fail -eq 0 ] && echo "quillet links nothing of the app or the script host"
exit $fail
