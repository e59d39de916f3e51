/* The floor of quorvel --check on a big square: a minimal digram counter in
 * C, reading with getc, counting which number follows which on each line of
 * a square of at most 85 stimuli and telling how many pairs do not follow
 * the expected number of times. It checks nothing else. */
#include <stdio.h>
#include <stdlib.h>

static long pairs[86][86];

int main(int argc, char** argv) {
  FILE* in = argc == 3 ? fopen(argv[1], "r") : NULL;
  if (in == NULL) return 2;
  const long expected = atol(argv[2]);
  int previous = 0, value = 0, digits = 0, c;
  long lines = 0, off = 0;
  while ((c = getc(in)) != EOF) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      digits = 1;
      continue;
    }
    if (digits) {
      if (value > 85) value = 0;
      if (previous && value) pairs[previous][value]++;
      previous = value;
      value = digits = 0;
    }
    if (c == '\n') {
      previous = 0;
      ++lines;
    }
  }
  for (int a = 1; a <= 85; ++a)
    for (int b = 1; b <= 85; ++b)
      if (a != b && pairs[a][b] != expected) ++off;
  printf("%ld lines, %ld pairs off\n", lines, off);
  return 0;
}
