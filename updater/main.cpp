// pakfetch: command line and reporting. For now only the usage message.
#include <cstdio>

int main(int, char**)
{
    fputs("pakfetch V 3.00.\n"
          "Usage (get update): pakfetch [-x proxy-host] [-u user -p pass] [-a] [-t tempdir] @http://host/URI\n"
          "Usage (create list): pakfetch -m <files.lst >packing.lst\n",
          stderr);
    return -1;
}
