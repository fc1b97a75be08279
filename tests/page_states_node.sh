#!/bin/sh
# The save-state and rollback tests built for the page's machine
# (scripts/web.sh builds them beside the page, in build-web-obj/), run in
# node.
#   page_states_node.sh PAGE_STATE_TESTS_JS
# Exits 77 (skipped) where they or node are missing.
js=$1
command -v node >/dev/null || { echo "no node"; exit 77; }
[ -f "$js" ] || { echo "no $js: scripts/web.sh builds it"; exit 77; }
cd "$(dirname "$js")" && exec node "$(basename "$js")"
