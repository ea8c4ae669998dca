// When --show draws its palettes in colour (--color=WHEN).
#ifndef PALSORT_REPORT_COLOR_WHEN_H_
#define PALSORT_REPORT_COLOR_WHEN_H_

enum class ColorWhen {
  kAuto,    // on a terminal, unless TERM is "dumb" or NO_COLOR is set
  kAlways,  // whatever standard output is (palsort --show --color=always x.bmp | less -R)
  kNever,   // the plain table
};

#endif  // PALSORT_REPORT_COLOR_WHEN_H_
