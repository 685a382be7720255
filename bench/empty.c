/* The floor of a process's start-up: a static program that loads no shared
 * object and does nothing. */
int main(void) { return 0; }
