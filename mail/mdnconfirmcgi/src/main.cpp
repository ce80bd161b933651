#include "cgi.h"

int main() { return korv::mdncgi::Run(); }
