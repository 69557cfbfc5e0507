/* The floor of writing many small files: creates, writes and closes each
 * file of a list, nothing else (no reading, no checks beyond the calls').
 *
 *   bare_files LIST FOLDER
 *
 * LIST holds one "SIZE NAME" line a file; each NAME is made in FOLDER with
 * SIZE bytes (the same block of bytes for every file). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bare_files LIST FOLDER\n");
        return 2;
    }
    FILE* list = fopen(argv[1], "r");
    if (!list) {
        perror(argv[1]);
        return 1;
    }
    static char block[64 << 20];
    memset(block, 7, sizeof block);
    int folder = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (folder < 0) {
        perror(argv[2]);
        return 1;
    }
    long size;
    char name[4096];
    while (fscanf(list, "%ld %4095s", &size, name) == 2) {
        if (size < 0 || size > (long)sizeof block) {
            fprintf(stderr, "%s: %ld bytes is more than this program writes\n", name, size);
            return 1;
        }
        int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || write(fd, block, (size_t)size) != size || close(fd) != 0) {
            perror(name);
            return 1;
        }
    }
    fclose(list);
    return 0;
}
