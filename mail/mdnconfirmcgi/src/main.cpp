/*
 * Lets the shared front end deal with the arguments first, then hands over to the CGI run.
 */
#include "korv/front.h"
#include "cgi.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"mdnconfirmcgi", "usage: mdnconfirmcgi\n"
    "The read-confirmation CGI: run by a web server with the request in its\n"
    "environment, takes no arguments.", 1, 2})) return *end;
  return korv::mdncgi::Run();
}
