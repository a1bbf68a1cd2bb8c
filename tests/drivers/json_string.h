/* The test tools of both desktops write texts on their standard output as
 * JSON strings: UTF-8 bytes, quoted, with quotes, backslashes and control
 * characters escaped. */
#pragma once
#include <stddef.h>
#include <stdio.h>

static void put_json_string(const char *s, size_t n) {
  putchar('"');
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\') printf("\\%c", c);
    else if (c < 0x20) printf("\\u%04x", c);
    else putchar(c);
  }
  putchar('"');
}
