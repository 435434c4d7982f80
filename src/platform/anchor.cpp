// Defines one global integer, set to zero, and nothing else.
int pellora_platform_anchor = 0;
