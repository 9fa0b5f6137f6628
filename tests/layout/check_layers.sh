#!/usr/bin/env bash
# Fails when a file under source/ includes a header of a folder it may not use.
# Who may use whom (nothing points back up):
#   plugin -> window -> tone3000
#             window -> loading -> engine
#             window -> engine
#   plugin -> loading, engine
# and every folder may use common, which uses none of them.
# Headers are included by bare name; a name is looked up in every folder of source/.
# Usage: check_layers.sh [SOURCE_DIR]
set -euo pipefail
src=${1:-"$(dirname "$0")/../../source"}

declare -A allowed=(
  [common]=""
  [engine]="common"
  [loading]="engine common"
  [tone3000]="common"
  [window]="tone3000 loading engine common"
  [plugin]="window tone3000 loading engine common"
)

# Which folder holds each header name.
declare -A home=()
for layer in "${!allowed[@]}"; do
  [ -d "$src/$layer" ] || continue
  while IFS= read -r header; do
    home[$(basename "$header")]=$layer
  done < <(find "$src/$layer" -name '*.h' -o -name '*.hpp')
done

violations=0
for layer in "${!allowed[@]}"; do
  [ -d "$src/$layer" ] || continue
  while IFS= read -r file; do
    while IFS= read -r included; do
      target=${home[$(basename "$included")]:-}
      [ -n "$target" ] && [ "$target" != "$layer" ] || continue
      case " ${allowed[$layer]} " in
        *" $target "*) ;;
        *) echo "$file includes \"$included\" from $target/, which $layer/ may not use"
           violations=$((violations + 1)) ;;
      esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' "$file")
  done < <(find "$src/$layer" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.mm' \))
done

if [ "$violations" -gt 0 ]; then
  echo "$violations include(s) point the wrong way"
  exit 1
fi
echo "layers: every include points down"
