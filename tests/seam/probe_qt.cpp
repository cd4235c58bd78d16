// Program code that reaches for Qt must not compile.
#include <QWidget>
