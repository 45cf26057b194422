#!/bin/sh
# man_pages.sh PAGE...: every page renders with no groff warning at all
# (-ww), as `man -l` shows it; a page that warns is printed with its warnings.
status=0
[ $# -gt 0 ] || { echo "FAIL: no manual pages given"; exit 1; }
for page in "$@"; do
  if ! warnings=$(groff -ww -z -man "$page" 2>&1) || [ -n "$warnings" ]; then
    echo "FAIL: $page:"
    echo "$warnings"
    status=1
  elif grep -n '@[A-Z_]*@' "$page"; then
    echo "FAIL: $page keeps a placeholder the build should have replaced"
    status=1
  else
    echo "ok: $page"
  fi
done
exit $status
