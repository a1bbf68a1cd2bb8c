# Copies the page's third-party files out of node_modules.
# Called with -DNODE_MODULES=<dir> -DOUT=<build>/ui.

set(pairs
  "pinyin-pro/dist/index.js|vendor/pinyin-pro/index.js"
  "pinyin-pro/LICENSE|vendor/pinyin-pro/LICENSE"
  "@fontsource-variable/inter/files/inter-latin-wght-normal.woff2|assets/fonts/Inter-Variable.woff2"
  "@fontsource-variable/inter/LICENSE|assets/fonts/Inter-LICENSE.txt"
  "material-symbols/material-symbols-outlined.woff2|assets/fonts/MaterialSymbolsOutlined.woff2"
  "material-symbols/LICENSE|assets/fonts/MaterialSymbols-LICENSE.txt"
)

set(missing)
foreach(pair ${pairs})
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 from)
  if(NOT EXISTS "${NODE_MODULES}/${from}")
    list(APPEND missing "${from}")
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR
    "The page needs npm packages that are not installed:\n  ${missing_text}\n"
    "Run scripts/setup-deps.sh (it runs `npm ci` from package-lock.json), then build again.")
endif()

foreach(pair ${pairs})
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  get_filename_component(dir "${OUT}/${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${NODE_MODULES}/${from}" "${OUT}/${to}" ONLY_IF_DIFFERENT)
endforeach()
