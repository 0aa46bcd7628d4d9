"""Operations release the GIL, and one image is never worked on by two
threads at once."""
import sys
import threading
import time

import numpy as np

import pictra


def picture(seed: int, side: int = 1024) -> pictra.Image:
    a = np.random.default_rng(seed).integers(0, 256, (side, side), dtype=np.uint8)
    return pictra.Image.from_array(a)


def test_four_images_are_worked_on_at_once() -> None:
    images = [picture(i) for i in range(4)]
    expected = []
    for img in images:
        twin = img.copy()
        twin.fft(1)
        expected.append(twin.to_array())
    intervals: list[tuple[float, float]] = [(0.0, 0.0)] * 4
    ready = threading.Barrier(4)

    def work(i: int) -> None:
        ready.wait()
        start = time.perf_counter()
        images[i].fft(1)
        intervals[i] = (start, time.perf_counter())

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    starts, ends = [s for s, _ in intervals], [e for _, e in intervals]
    shortest = min(e - s for s, e in intervals)
    # Held GIL would run them one after the other: no common moment at all.
    assert max(starts) < min(ends)
    assert min(ends) - max(starts) > shortest / 4
    for img, want in zip(images, expected):
        assert np.array_equal(img.to_array(), want)


def test_python_runs_while_an_operation_does() -> None:
    img = picture(7)
    ticks: list[float] = []
    stop = threading.Event()

    def ticker() -> None:
        while not stop.is_set():
            ticks.append(time.perf_counter())
            for _ in range(200):
                pass

    old = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    t = threading.Thread(target=ticker)
    t.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        img.fft(1)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    margin = (end - start) / 5
    assert any(start + margin < x < end - margin for x in ticks)


def test_one_image_shared_by_threads_stays_whole() -> None:
    img = picture(3, 256)
    view = img.array
    errors: list[BaseException] = []

    def hammer(k: int) -> None:
        try:
            for i in range(200):
                if k == 0:
                    img.filters(20, 1)
                elif k == 1:
                    img.negative()
                elif k == 2:
                    img.get_pixel(i % 256, 5)
                    img.get_info_histogram()
                else:
                    img.to_array()
                    img.array.sum()
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=hammer, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert np.array_equal(view, img.to_array())
