// cabtool: packs the files of a list into one cabinet (-fci -c <cabinet>
// -l <list>) or unpacks a cabinet below a folder (-fdi -c <cabinet> -f
// <folder> -l <extraction list>). Exit code 0 done, -1 failed.
#include <string>
#include <vector>

#include "korv/front.h"
#include "korvcabinet/tools.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"cabtool", "usage: cabtool -fci -c <cabinet> -l <file list>\n"
    "       cabtool -fdi -c <cabinet> -f <folder> -l <extraction list>\n"
    "Packs the listed files into a cabinet, or unpacks one. Exit code 0 done,\n"
    "255 (-1) failed.", 255})) return *end;
  return korv::cabinet::RunCabTool(std::vector<std::string>(argv, argv + argc));
}
