// The recipes' Emscripten game: reads the packaged sprite and chime from
// the files --preload-file put in the build, and says how big they are. A
// file that did not arrive is an error on the console.
#include <emscripten.h>
#include <stdio.h>

static long sizeOf(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) return -1;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fclose(file);
  return size;
}

int main(void) {
  const char* files[] = {"/assets/sprite.png", "/assets/chime.mp3"};
  for (int i = 0; i < 2; ++i) {
    long size = sizeOf(files[i]);
    if (size <= 0) {
      fprintf(stderr, "%s is missing from the packaged files\n", files[i]);
      return 1;
    }
    printf("%s: %ld bytes\n", files[i], size);
  }
  EM_ASM(document.body.dataset.state = 'ready');
  return 0;
}
