#!/usr/bin/env python3
"""The soak run's judgement of the matrices in the DDC/CI log, on logs written here: what it
must refuse, and what it cannot know after the log's disk was full (the readings made then and
the matrix the program held when the log came back)."""

import importlib.util
import os
import unittest

found = importlib.util.spec_from_file_location(
    "soak", os.path.join(os.path.dirname(os.path.abspath(__file__)), "soak.py"))
soak = importlib.util.module_from_spec(found)
found.loader.exec_module(soak)


def model(r, g, b, lux10):
    # A stand-in for the colour model: any one-to-one function of the light does.
    return [r, g, b, lux10, 1, 2, 3, 4, 5]


class Log:
    """Transfer lines as the soak run parses them, one second apart on the tail's clock."""

    def __init__(self):
        self.lines = []

    def add(self, kind, data, rc=0):
        seen = float(len(self.lines))
        self.lines.append((seen, seen * 1000.0, kind, rc, data))
        return seen

    def reading(self, light, channels=range(4)):
        for channel in channels:
            self.add("WRITE", [0x01, 0xFE, 0x0C, 0x00, 0x02, channel])
            value = light[channel]
            self.add("READ", [0x6E, 0x88, 0x02, 0x00, 0xFE, 0x0C, channel, value % 256,
                              value // 256, 0x00])

    def window_from(self):
        """Where a window of lost lines begins: at the next line, on the tail's clock."""
        return float(len(self.lines))

    def window_until(self):
        """Where it ends: at the next line, on the program's clock."""
        return len(self.lines) * 1000.0

    def matrix(self, values):
        data = list(soak.MATRIX_HEADER)
        for v in values:
            data += [v // 256, v % 256]
        return self.add("WRITE", data)


LIGHT = [1200, 1100, 900, 3500]
OTHER = [2522, 1771, 2295, 23248]


class JudgeMatrices(unittest.TestCase):
    def test_model_matrix_passes_and_other_fails(self):
        log = Log()
        log.reading(LIGHT)
        log.matrix(model(*LIGHT))
        judged = soak.judge_matrices(log.lines, None, model)
        self.assertEqual((judged.matrices, judged.checked, judged.unjudged), (1, 1, 0))

        log.reading(OTHER)
        log.matrix(model(*LIGHT))  # a new matrix that is not the one for the light measured
        log.matrix([9] * 9)
        with self.assertRaisesRegex(soak.Failure, r"is not the model's"):
            soak.judge_matrices(log.lines, None, model)

    def test_matrix_written_again_is_not_a_computation(self):
        log = Log()
        log.reading(LIGHT)
        log.matrix(model(*LIGHT))
        log.reading(OTHER)
        log.matrix(model(*LIGHT))  # the keeper writing what it holds, after a failure
        judged = soak.judge_matrices(log.lines, None, model)
        self.assertEqual((judged.checked, judged.restored), (1, 1))

    def test_late_reply_for_another_channel_is_not_a_reading(self):
        log = Log()
        log.reading(LIGHT)
        log.add("WRITE", [0x01, 0xFE, 0x0C, 0x00, 0x02, 2])
        log.add("READ", [0x6E, 0x88, 0x02, 0x00, 0xFE, 0x0C, 1, 0x10, 0x27, 0x00])
        log.add("READ", [0x6E, 0x88, 0x02, 0x00, 0xFE, 0x0C, 2, 0x10, 0x27, 0x00], rc=-1)
        log.matrix(model(*LIGHT))
        self.assertEqual(soak.judge_matrices(log.lines, None, model).checked, 1)

    def test_after_the_gap_the_held_matrix_is_unknown_once(self):
        # Before the gap the light was LIGHT; while the log was lost the program measured some
        # other light and computed a matrix for it. The log comes back with OTHER measured, and
        # the keeper writes the held matrix again before the program computes one for OTHER.
        held = model(700, 800, 900, 1000)
        log = Log()
        log.reading(LIGHT)
        log.matrix(model(*LIGHT))
        gap = (log.window_from(), log.window_until())  # the lines lost lie between
        log.reading(OTHER)
        log.matrix(held)
        log.matrix(held)  # and again after another failure: written again, as before
        log.reading(OTHER)
        log.matrix(model(*OTHER))
        judged = soak.judge_matrices(log.lines, gap, model)
        self.assertEqual((judged.checked, judged.restored, judged.unjudged), (2, 1, 1))
        self.assertEqual(judged.unjudged_matrix, held)
        # Without the gap the same log is a wrong matrix.
        with self.assertRaisesRegex(soak.Failure, r"is not the model's"):
            soak.judge_matrices(log.lines, None, model)

    def test_after_the_gap_only_the_first_matrix_goes_unjudged(self):
        log = Log()
        log.reading(LIGHT)
        log.matrix(model(*LIGHT))
        gap = (log.window_from(), log.window_until())
        log.reading(OTHER)
        log.matrix(model(*OTHER))  # the first matrix after the gap, judged and right
        log.reading(LIGHT)
        log.matrix([1, 2, 3, 4, 5, 6, 7, 8, 9])  # a later wrong one is found
        with self.assertRaisesRegex(soak.Failure, r"at T\+\d+\.\d{3} is not the model's"):
            soak.judge_matrices(log.lines, gap, model)

        log = Log()
        log.reading(LIGHT)
        gap = (log.window_from(), log.window_until())
        log.reading(OTHER)
        log.matrix([7] * 9)  # may be the held one
        log.reading(LIGHT)
        log.matrix([8] * 9)  # but then the program holds that one: this one is judged
        with self.assertRaisesRegex(soak.Failure, r"is not the model's"):
            soak.judge_matrices(log.lines, gap, model)

    def test_lines_lost_late_in_the_window_part_no_reading(self):
        # The disk fills some seconds after the window opens: a reading and a matrix are still
        # logged in it; then the lines stop inside a poll (its request and reply for channel 0
        # lost) and come back with the rest of it. The program measured the light after whole.
        before, after = [2522, 645, 4510, 2036], [4901, 1771, 2295, 23248]
        log = Log()
        log.reading(LIGHT)
        log.matrix(model(*LIGHT))
        start = log.window_from()
        log.reading(before)
        log.matrix(model(*before))
        log.add("WRITE", [0x01, 0xFE, 0x0C, 0x00, 0x02, 0])  # channel 0 asked, its reply lost
        until = log.window_until()
        log.reading(after, channels=[1, 2, 3])
        log.matrix(model(*after))
        log.reading(after)
        log.matrix(model(*after))  # written again after a failure
        judged = soak.judge_matrices(log.lines, (start, until), model)
        self.assertEqual((judged.checked, judged.restored, judged.unjudged), (1, 1, 2))
        self.assertEqual(judged.unjudged_matrix, model(*after))
        # Taken as a window that ends where it begins, the log mixes channel 0 of the light
        # before with the others of the light after, and the right matrix is refused.
        with self.assertRaisesRegex(soak.Failure, r"for the measured light \[2522, 1771"):
            soak.judge_matrices(log.lines, (start, start * 1000.0), model)
        # A wrong matrix after the window is still found.
        log.reading(LIGHT)
        log.matrix([9] * 9)
        with self.assertRaisesRegex(soak.Failure, r"is not the model's"):
            soak.judge_matrices(log.lines, (start, until), model)

    def test_readings_before_the_gap_are_not_carried_over(self):
        # Only some channels read again after the gap: the light the program measured is not
        # known, so the matrix is not judged against the older channels.
        log = Log()
        log.reading(LIGHT)
        log.matrix(model(*LIGHT))
        gap = (log.window_from(), log.window_until())
        log.matrix(model(*LIGHT))  # the held matrix once more
        log.reading(OTHER, channels=[0, 1])
        log.matrix([5] * 9)
        judged = soak.judge_matrices(log.lines, gap, model)
        self.assertEqual((judged.checked, judged.restored, judged.unjudged), (1, 1, 0))


if __name__ == "__main__":
    unittest.main()
