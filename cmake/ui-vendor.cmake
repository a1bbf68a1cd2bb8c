# Copies the page's third-party files out of node_modules.
# Called with -DNODE_MODULES=<dir> -DOUT=<build>/ui.

set(pairs
  "pinyin-pro/dist/index.js|vendor/pinyin-pro/index.js"
  "pinyin-pro/LICENSE|vendor/pinyin-pro/LICENSE"
  "@fontsource-variable/inter/files/inter-latin-wght-normal.woff2|assets/fonts/Inter-Variable.woff2"
  "@fontsource-variable/inter/LICENSE|assets/fonts/Inter-LICENSE.txt"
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

# The icon font, cut down to the ligatures the page uses (ui/icons.txt): the
# letters stay so the ligatures still form, every other icon goes.
set(icon_font_in "${NODE_MODULES}/material-symbols/material-symbols-outlined.woff2")
set(icon_font_out "${OUT}/assets/fonts/MaterialSymbolsOutlined.woff2")
if(NOT EXISTS "${icon_font_in}")
  message(FATAL_ERROR "The icon font is missing: ${icon_font_in}. Run scripts/setup-deps.sh, then build again.")
endif()
if(NOT EXISTS "${icon_font_out}" OR "${icon_font_in}" IS_NEWER_THAN "${icon_font_out}"
   OR "${ICONS}" IS_NEWER_THAN "${icon_font_out}")
  find_program(PYFTSUBSET pyftsubset)
  if(NOT PYFTSUBSET)
    message(FATAL_ERROR "pyftsubset (Debian package fonttools) is needed to build the page's icon font. Run scripts/setup-deps.sh.")
  endif()
  file(STRINGS "${ICONS}" icon_lines REGEX "^[a-z0-9_]+$")
  set(glyphs)
  foreach(name ${icon_lines})
    list(APPEND glyphs "${name}" "${name}.fill")
  endforeach()
  list(JOIN glyphs "," glyph_list)
  execute_process(
    COMMAND "${PYFTSUBSET}" "${icon_font_in}"
      "--glyphs=${glyph_list}" "--text=abcdefghijklmnopqrstuvwxyz_0123456789"
      "--layout-features=*" --no-layout-closure --ignore-missing-glyphs
      --flavor=woff2 "--output-file=${icon_font_out}.tmp"
    RESULT_VARIABLE subset_result
    ERROR_VARIABLE subset_error)
  if(NOT subset_result EQUAL 0)
    message(FATAL_ERROR "Cutting down the icon font failed: ${subset_error}")
  endif()
  file(RENAME "${icon_font_out}.tmp" "${icon_font_out}")
endif()
