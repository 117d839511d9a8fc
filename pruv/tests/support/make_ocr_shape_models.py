#!/usr/bin/python3
"""Writes small ONNX models that take the OCR models' input x (float [1,3,h,w]) but
break their output interface, for the tests that an output is never read out of
bounds.

  det-rank3.onnx   output 0 = channel mean, [1,h,w]        (rank 3 instead of 4)
  det-empty.onnx   output 0 = x[0:0], [0,3,h,w]            (rank 4, no values)
  rec-rank2.onnx   output 0 = x flattened, [1,3*h*w]       (rank 2 instead of 3)
  rec-empty.onnx   output 0 = x[0:0], [0,3,h,w]            (rank 4, no values)
  rec-nan.onnx     output 0 = x / 0 - x / 0, [1,3,h,w]     (NaN probabilities)

Usage: make_ocr_shape_models.py OUT_DIR
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def save(out_dir, name, nodes, out_shape, inits=()):
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, "h", "w"])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, out_shape)],
        list(inits))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out_dir, name))


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    zero = helper.make_tensor("zero", TensorProto.INT64, [1], [0])
    axis0 = helper.make_tensor("axis0", TensorProto.INT64, [1], [0])
    flat = helper.make_tensor("flat", TensorProto.INT64, [2], [1, -1])
    fzero = helper.make_tensor("fzero", TensorProto.FLOAT, [], [0.0])
    save(out_dir, "det-rank3.onnx",
         [helper.make_node("ReduceMean", ["x"], ["y"], axes=[1], keepdims=0)], [1, "h", "w"])
    empty = [helper.make_node("Slice", ["x", "zero", "zero", "axis0"], ["y"])]
    save(out_dir, "det-empty.onnx", empty, [0, 3, "h", "w"], [zero, axis0])
    save(out_dir, "rec-empty.onnx", empty, [0, 3, "h", "w"], [zero, axis0])
    save(out_dir, "rec-rank2.onnx", [helper.make_node("Reshape", ["x", "flat"], ["y"])],
         [1, "n"], [flat])
    save(out_dir, "rec-nan.onnx",
         [helper.make_node("Div", ["x", "fzero"], ["inf"]),
          helper.make_node("Sub", ["inf", "inf"], ["y"])], [1, 3, "h", "w"], [fzero])


if __name__ == "__main__":
    main(sys.argv[1])
