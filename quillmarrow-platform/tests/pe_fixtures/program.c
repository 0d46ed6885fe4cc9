/* The fixtures' program: it only has to be a valid PE image. */
int main(void) { return 0; }
