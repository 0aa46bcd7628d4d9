"""Builds the extension with CMake on the library's source tree (the folder
above this one, or PICTRA_SOURCE_DIR): the static library with -fPIC, then
pictra._pictra, which is copied into the package."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def source_tree() -> Path:
    root = Path(os.environ.get("PICTRA_SOURCE_DIR", HERE.parent)).resolve()
    if not (root / "CMakeLists.txt").is_file() or not (root / "image" / "Pictra.h").is_file():
        sys.exit(f"pictra: the library's sources are not in {root}; set PICTRA_SOURCE_DIR to them")
    return root


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run([
            "cmake", "-S", str(source_tree()), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={sys.executable}",
            "-DBUILD_SHARED_LIBS=OFF", "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
            "-DPICTRA_BUILD_PYTHON=ON", "-DPICTRA_BUILD_TESTS=OFF", "-DPICTRA_BUILD_TOOLS=ON",
            "-DPICTRA_BUILD_BENCH=OFF",
        ], check=True)
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", str(build), "--target", "pictra_python", "-j", jobs], check=True)
        built = next((build / "python" / "pictra").glob("_pictra*.so"), None)
        if built is None:
            sys.exit("pictra: CMake did not build the extension (is pybind11-dev installed?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("pictra._pictra", sources=[])], cmdclass={"build_ext": CMakeBuild})
