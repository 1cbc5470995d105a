// The smallest C++ program, built and linked as romcarve is: what starting any program costs.
#include <cstdio>
#include <string>

int main(int argc, char** /*argv*/) {
  std::string text = "hello, world";
  if (argc > 1) text += '!';
  std::puts(text.c_str());
  return 0;
}
