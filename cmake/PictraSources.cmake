# The library's folders, shared by the native build and the playground's
# WebAssembly build; a new source file is picked up without editing a list.
set(PICTRA_SUBSYSTEMS core image files colour point geometry filters combine frequency segmentation platform)
