/* A shared library without any of the module entries. */
int site_bare_module_marker(void) { return 1; }
