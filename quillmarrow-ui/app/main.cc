#include "app/run_app.h"

int main(int argc, char** argv) { return quill::ui_lib::run_app(argc, argv); }
