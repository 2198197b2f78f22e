#include <cstdio>
int main() { std::puts("sabrel-cli"); return 0; }
