// webpack with its defaults but what the game needs to build at all: the
// entry, the page, the asset types and the files copied as they are.
import CopyPlugin from 'copy-webpack-plugin';
import HtmlWebpackPlugin from 'html-webpack-plugin';
import MiniCssExtractPlugin from 'mini-css-extract-plugin';
import path from 'node:path';

export default {
  entry: {main: ['./main.js', './sw-register.js']},
  output: {path: path.resolve('dist')},
  module: {
    rules: [
      {test: /\.css$/, use: [MiniCssExtractPlugin.loader, 'css-loader']},
      {test: /\.(png|webp|mp3|woff2)$/, type: 'asset/resource'},
    ],
  },
  plugins: [new HtmlWebpackPlugin({template: './index.html'}), new MiniCssExtractPlugin(),
            new CopyPlugin({patterns: ['manifest.json', 'sw.js']})],
};
