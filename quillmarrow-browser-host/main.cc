// quillbrowserhost: the native-messaging host a browser starts for the
// product's extension, its standard input and output joined to the browser.
// The command line is not used.
#include "browserhost/host_entry.h"

int main() { return quill::browserhost::RunHost(); }
